#include "protocol/target.h"

#include <gtest/gtest.h>

namespace plcmodbus::protocol {
namespace {

TEST(Target, SchemesSayTheFramingAndTheDefaultPort) {
    struct Case {
        const char* text;
        const char* host;
        const char* port;
        FrameFormat framing;
        bool tls;
        const char* described;
    };
    const Case cases[] = {
        {"127.0.0.5", "127.0.0.5", "502", FrameFormat::Mbap, false, "127.0.0.5:502"},
        {"tcp://127.0.0.5:1502", "127.0.0.5", "1502", FrameFormat::Mbap, false, "127.0.0.5:1502"},
        {"rtu+tcp://gw.local:4001", "gw.local", "4001", FrameFormat::Rtu, false,
         "rtu+tcp://gw.local:4001"},
        {"ascii+tcp://[::1]", "::1", "502", FrameFormat::Ascii, false, "ascii+tcp://[::1]:502"},
        {"tls://plc1", "plc1", "802", FrameFormat::Mbap, true, "tls://plc1:802"},
        {"tls://127.0.0.5:8802", "127.0.0.5", "8802", FrameFormat::Mbap, true,
         "tls://127.0.0.5:8802"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto target = ParseTarget(c.text, {});
        ASSERT_TRUE(target) << target.error();
        const auto& tcp = std::get<TcpTarget>(*target);
        EXPECT_EQ(tcp.host, c.host);
        EXPECT_EQ(tcp.port, c.port);
        EXPECT_EQ(tcp.framing, c.framing);
        EXPECT_EQ(tcp.tls, c.tls);
        EXPECT_EQ(Describe(*target), c.described);
        EXPECT_EQ(ParseTarget(Describe(*target), {})->index(), 0u);  // reads back
    }
}

TEST(Target, SerialLinesKeepTheirFramingAndBadSchemesAreRefused) {
    SerialTarget ascii;
    ascii.framing = FrameFormat::Ascii;
    const auto line = ParseTarget("/dev/ttyUSB0", ascii);
    ASSERT_TRUE(line);
    EXPECT_EQ(FramingOf(*line), FrameFormat::Ascii);
    EXPECT_EQ(LineName(*line), "Modbus ASCII");
    for (const char* bad : {"mqtt://127.0.0.5", "tls://", "rtu+tcp:///dev/ttyUSB0",
                            "tcp://host:70000", "RTU+TCP://host", "udp://"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseTarget(bad, {}));
    }
    // Modbus/UDP: MBAP in datagrams, on 502 unless told.
    const auto udp = ParseTarget("udp://127.0.0.5", {});
    ASSERT_TRUE(udp);
    EXPECT_TRUE(std::get<TcpTarget>(*udp).udp);
    EXPECT_EQ(Describe(*udp), "udp://127.0.0.5:502");
    EXPECT_EQ(LineName(*udp), "Modbus/UDP");
}

}  // namespace
}  // namespace plcmodbus::protocol
