#include "protocol/scan_plan.h"

#include <gtest/gtest.h>

namespace plcmodbus::protocol {
namespace {

TEST(ScanPlan, UnitListsAndTheirMistakes) {
    EXPECT_EQ(*ParseUnits("1-3,7,5-6,2"), (std::vector<int>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(ParseUnits("1-247")->size(), 247u);
    EXPECT_EQ(*ParseUnits("0,255"), (std::vector<int>{0, 255}));
    for (const char* bad : {"", "5-1", "0-256", "1,", ",1", "a", "1--3", "-3", "1-", "1 2"})
        EXPECT_FALSE(ParseUnits(bad)) << bad;
}

TEST(ScanPlan, HostRangesKeepTheirSchemeAndPort) {
    struct Case {
        const char* text;
        std::vector<std::string> hosts;
        const char* port;
        FrameFormat framing;
    };
    const Case cases[] = {
        {"127.0.0.1-127.0.0.3:1502",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
         "1502",
         FrameFormat::Mbap},
        {"127.0.0.255-127.0.1.0", {"127.0.0.255", "127.0.1.0"}, "502", FrameFormat::Mbap},
        {"127.0.1.9/30:502", {"127.0.1.9", "127.0.1.10"}, "502", FrameFormat::Mbap},
        {"127.0.1.9/31", {"127.0.1.8", "127.0.1.9"}, "502", FrameFormat::Mbap},
        {"rtu+tcp://127.0.0.7/32:4001", {"127.0.0.7"}, "4001", FrameFormat::Rtu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(IsHostRange(c.text));
        const auto hosts = ParseHostRange(c.text);
        ASSERT_TRUE(hosts) << hosts.error();
        std::vector<std::string> names;
        for (const TcpTarget& host : *hosts) {
            names.push_back(host.host);
            EXPECT_EQ(host.port, c.port);
            EXPECT_EQ(host.framing, c.framing);
        }
        EXPECT_EQ(names, c.hosts);
    }
    EXPECT_EQ(ParseHostRange("127.0.0.0/16")->size(), 65534u);
    for (const char* bad : {"127.0.0.9-127.0.0.1", "127.0.0.0/15", "127.0.0.1-127.0.0.2:70000",
                            "127.0.0.1-", "127.0.0.256-127.0.1.1"})
        EXPECT_FALSE(ParseHostRange(bad)) << bad;
    for (const char* single : {"127.0.0.5", "plc-1.local:502", "/dev/ttyUSB0", "tcp://127.0.0.5"})
        EXPECT_FALSE(IsHostRange(single)) << single;
}

TEST(ScanPlan, AreasAndTheLargestReads) {
    const auto areas = PlcAreas();
    ASSERT_EQ(areas.size(), 6u);
    for (const PlcArea& area : areas) {
        const unsigned expectedLast = area.first == 2049 ? 16384 : 65536;
        EXPECT_EQ(area.last, expectedLast) << KindName(area.kind);
        EXPECT_TRUE(area.first == 1 || area.first == 2049 || area.first == 16385);
    }
    const auto reads = LargestReads(ModbusTable::HoldingRegisters, {2049, 16384});
    EXPECT_EQ(reads.size(), 115u);  // ceil(14336 / 125)
    EXPECT_EQ(reads.front().last, 2173u);
    EXPECT_EQ(reads.back().last, 16384u);
    EXPECT_EQ(LargestReads(ModbusTable::Coils, {1, 4000}).size(), 2u);
}

}  // namespace
}  // namespace plcmodbus::protocol
