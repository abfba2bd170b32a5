// The export's formats: each reaches the lines its client has and refuses the others in
// words, and each writes a configuration from a tag list.
#include "export/format_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace plcmodbus;

TEST(ExportFormats, EachReachesTheLinesItsClientHas) {
    const char* const targets[] = {"127.0.0.1", "rtu+tcp://127.0.0.1:4001",
                                   "ascii+tcp://127.0.0.1:4001", "tls://127.0.0.1", "/dev/ttyUSB0"};
    protocol::SerialTarget ascii;
    ascii.framing = protocol::FrameFormat::Ascii;
    const struct {
        const char* format;
        const char* reached;  // per target above and then serial ASCII: y reached, n refused
    } cases[] = {
        {"node-red", "yynnyy"},
        {"telegraf", "yyynyy"},
        {"home-assistant", "yynnyy"},
        {"csv", "yyyyyy"},
    };
    ASSERT_EQ(exporting::ExportFormats().size(), std::size(cases));
    for (const auto& c : cases) {
        const exporting::ExportFormat* format = exporting::FindExportFormat(c.format);
        ASSERT_NE(format, nullptr) << c.format;
        for (std::size_t i = 0; i < 6; ++i) {
            const auto target = i < 5 ? protocol::ParseTarget(targets[i], {})
                                      : protocol::ParseTarget("/dev/ttyUSB0", ascii);
            ASSERT_TRUE(target);
            const auto refused = exporting::LineRefused(*format, *target);
            EXPECT_EQ(!refused, c.reached[i] == 'y') << c.format << " " << i;
            if (refused) {
                EXPECT_NE(refused->find(std::string("--to ") + c.format), std::string::npos);
            }
        }
    }
    EXPECT_EQ(exporting::FindExportFormat("excel"), nullptr);
}

TEST(ExportFormats, EachWritesAConfiguration) {
    std::istringstream in("%QW0:f32\tSpeed\n");
    const auto opened = report::OpenInputs({"-"}, in);
    ASSERT_TRUE(opened);
    const exporting::ExportedList tags = exporting::ReadExportedTags(*opened, {}, {});
    ASSERT_EQ(tags.tags.size(), 1u);
    for (const exporting::ExportFormat& format : exporting::ExportFormats()) {
        std::ostringstream out;
        format.write(tags.tags, {}, out);
        EXPECT_NE(out.str().find("Speed"), std::string::npos) << format.name;
    }
}

}  // namespace
