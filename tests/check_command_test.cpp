#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/plc2modbus.h"

using namespace plcmodbus::cli;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome Check(std::vector<std::string_view> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    args.insert(args.begin(), "check");
    const int status = RunPlc2Modbus(args, in, out, err);
    return {status, out.str(), err.str()};
}

std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::string kFixture = PLC_FIXTURES "/check_tags.txt";

}  // namespace

// One case of every finding and lookalikes that are none: exactly these rows.
TEST(CheckCommand, TheFixtureGivesExactlyItsFindings) {
    const Outcome run = Check({kFixture});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.out,
        "3\tABC\tnot an address\tnot-an-address\tthe conversion gives PLC地址不正确！\n"
        "4\t%QX1.8\tMOTOR_2\tnon-canonical\t%QX1.8 is coil 2065, which is %QX2.0\n"
        "5\t%MW1\thalf\thalf-register\tit straddles holding registers 16385 and 16386\n"
        "6\t%IW131072\tfar\tunreachable\tnumber 65537 is past 65536; no request reaches it\n"
        "7\t%QW30000\tpast the outputs\toutside-area\tholding register 17049 is where %MW1328 "
        "lives\n"
        "8\t%qw0\tSETPOINT again\toverlap\tthe same address as line 2, %QW0\n"
        "9\t%MW1328\twhere %QW30000 lands\toverlap\tline 7, %QW30000, reaches the same holding "
        "register too\n"
        "11\t%MW10\tmemory word\tshared-memory\tshares a PLC byte with line 10, %MX10.3, through "
        "another table\n"
        "13\t%MW102\tthe word after it\toverlap\tline 12, %MW100:REAL, reaches the same holding "
        "register too\n"
        "14\t%QX0.0:u16\twrong type\tbad-type\t%QX0.0 is a bit address, and u16 a word type\n");

    const Outcome csv = Check({"--format", "csv"}, Read(kFixture));  // standard input
    EXPECT_TRUE(csv.out.starts_with("line,address,name,finding,detail\r\n3,ABC,not an address,"));
    const Outcome json = Check({"-f", "json", kFixture});
    EXPECT_NE(
        json.out.find(R"({"line":4,"address":"%QX1.8","name":"MOTOR_2","finding":"non-canonical")"),
        std::string::npos);
}

TEST(CheckCommand, ExitStatus) {
    EXPECT_EQ(Check({}, "\xEF\xBB\xBF# fine\r\n%QW0\tA\r\n%QW2\r\n").status, 0);
    EXPECT_EQ(Check({}, "").status, 0);
    const Outcome missing = Check({"/no/such/tags.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(Check({"--frobnicate"}).status, 2);
}

TEST(CheckCommand, EngineeringFieldsThatCannotHoldAreFindings) {
    const Outcome o = Check({"-"},
                            "%MW10:s16;scale=0.1;unit=C;min=0;max=80\tGood\n"
                            "%QX0.0;scale=2\tBit\n%MW12;scale=0\tZero\n%MW14;min=5;max=1\tLimits\n"
                            "%MW16;deadband=-1\tBand\n03:1;scale=0.5\tMeter\n03:1\tAgain\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "2\t%QX0.0;scale=2\tBit\tbad-type\ta bit has no scale, offset, deadband or limits\n"
              "3\t%MW12;scale=0\tZero\tbad-type\ta scale of 0 makes every value the same\n"
              "4\t%MW14;min=5;max=1\tLimits\tbad-type\tmin is above max\n"
              "5\t%MW16;deadband=-1\tBand\tbad-type\ta deadband is never negative\n"
              "7\t03:1\tAgain\toverlap\tthe same address as line 6, 03:1;scale=0.5\n");
}

TEST(CheckCommand, TheMapHasAMarkPerTagAndALegend) {
    const std::string svg = ::testing::TempDir() + "/check-map.svg";
    ASSERT_EQ(Check({"--svg", svg, kFixture}).status, 1);
    const std::string map = Read(svg);
    EXPECT_TRUE(map.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
    EXPECT_NE(map.find("version=\"1.1\""), std::string::npos);
    EXPECT_EQ(Count(map, "<g class=\"tag\">"), 17u);  // every tag of the fixture
    EXPECT_NE(map.find("<title>line 7: %QW30000 at 17049; outside-area: holding register 17049 is "
                       "where %MW1328 lives</title>"),
              std::string::npos);
    const auto legend = map.find("<g class=\"legend\">");
    ASSERT_NE(legend, std::string::npos);
    for (const char* name :
         {"no finding", "not-an-address", "bad-type", "non-canonical", "half-register",
          "unreachable", "outside-area", "overlap", "shared-memory"}) {
        EXPECT_NE(map.find(std::string(">") + name + "<", legend), std::string::npos) << name;
    }
    // Text from the list is escaped, so the map stays well-formed.
    ASSERT_EQ(Check({"--svg", svg}, "%QW0\t<b>&\n%Q<W\n").status, 1);
    EXPECT_NE(Read(svg).find("line 2: %Q&lt;W"), std::string::npos);
}
