#include "plc2modbus.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace plcmodbus::cli;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome Plc2Modbus(std::vector<std::string_view> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = RunPlc2Modbus(args, in, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace

TEST(Plc2Modbus, ExitStatus) {
    const struct {
        std::vector<std::string_view> args;
        int status;
    } cases[] = {
        {{"%IW0", "%QX1.7"}, 0},
        {{"%IW0", "ABC", "%QX1.7"}, 1},
        {{"--reverse", "03:2049", "402050"}, 0},
        {{"-r", "03:2049", "03:1"}, 1},
        {{"--format", "csv", "%IW0"}, 0},
        {{"--format=json", "%IW"}, 1},
        {{"--", "--reverse"}, 1},  // after --, an item like any other
        {{"--format", "xml", "%IW0"}, 2},
        {{"--format"}, 2},
        {{"--frobnicate"}, 2},
        {{"--help"}, 0},
        {{"--version"}, 0},
    };
    for (const auto& c : cases) {
        const Outcome run = Plc2Modbus(c.args);
        EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args.front());
        EXPECT_EQ(run.err.empty(), c.status != 2) << run.err;
    }
}

TEST(Plc2Modbus, UsageErrorsWriteNoRows) {
    const Outcome run = Plc2Modbus({"%IW0", "--format", "xml"});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: plc2modbus"), std::string::npos);
}

TEST(Plc2Modbus, HelpAndVersion) {
    const std::string help = Plc2Modbus({"--help"}).out;
    for (const char* part :
         {"Usage:", "--format", "--reverse", "Columns:", "Exit status:", "Examples:"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(Plc2Modbus({"--version"}).out.starts_with("plc2modbus "));
}

TEST(Plc2Modbus, ReadsStandardInputLineByLine) {
    const Outcome run =
        Plc2Modbus({}, "%IW0\r\n\n\r\n %IW0\n%QW1\n%MX0.1");  // last line unterminated
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "%IW0\t04: INPUT REGISTER\t1\t0\t300001\n"
              " %IW0\t\tPLC地址不正确！\t\t\n"
              "%QW1\t03: HOLDING REGISTER\t2049.5\t\t\n"
              "%MX0.1\t01: COIL STATUS\t16386\t16385\t016386\n");

    const Outcome reverse = Plc2Modbus({"--reverse", "--format", "csv"}, "03:2049\n");
    EXPECT_EQ(reverse.out,
              "item,address,function,number,pdu,reference\r\n"
              "03:2049,%QW0,03: HOLDING REGISTER,2049,2048,402049\r\n");
}

TEST(Plc2Modbus, BadInputKeepsTheLinesAroundIt) {
    const std::string huge = "%IX" + std::string(3'000'000, '7') + ".1";  // a line of megabytes
    const std::string input = "%IW0\n" +
                              std::string(
                                  "%QW\0"
                                  "1\n",
                                  6) +
                              "\xFF\xFE%\n" + huge + "\n%MW2\n";
    const Outcome run = Plc2Modbus({"--format", "json"}, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(R"("address":"%IW0")"), std::string::npos);
    EXPECT_NE(run.out.find(R"("address":"%QW\u00001")"), std::string::npos);
    EXPECT_NE(run.out.find("\"address\":\"\xEF\xBF\xBD\xEF\xBF\xBD%\""), std::string::npos);
    EXPECT_NE(run.out.find(R"("address":"%MW2","function":"03: HOLDING REGISTER","number":16386)"),
              std::string::npos);
    // Five objects, one per input line.
    std::size_t objects = 0;
    for (std::size_t at = run.out.find("{\"address\""); at != std::string::npos;
         at = run.out.find("{\"address\"", at + 1)) {
        ++objects;
    }
    EXPECT_EQ(objects, 5u);
}
