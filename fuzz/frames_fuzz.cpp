// Arbitrary bytes as a stream of frames in one of the three formats, either way: decoding
// never reads past the stream or loops, tells a length within it, and a frame it takes is
// the frame that writing its unit and PDU again gives. The first byte picks the format
// and the direction.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "protocol/frames.h"

namespace {

using namespace plcmodbus::protocol;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

char Upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto format = static_cast<FrameFormat>(data[0] % 3);
    const Direction direction = data[0] & 4 ? Direction::Answer : Direction::Request;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    // Frame after frame, as a reader of a line does, skipping what is broken.
    while (!stream.empty()) {
        const DecodedFrame frame = DecodeFrame(format, direction, stream);
        if (frame.length > stream.size()) Broken("a length past the stream");
        if (frame.state == FrameState::Incomplete) {
            if (frame.length != 0) Broken("an incomplete frame with a length");
            break;
        }
        if (frame.state == FrameState::Broken) {
            if (frame.problem.empty()) Broken("a broken frame without its reason");
            if (format == FrameFormat::Mbap) break;  // the connection is dropped
            if (frame.length == 0) Broken("a broken frame that skips nothing");
        } else {
            if (frame.adu.pdu.empty() || frame.adu.pdu.size() > kLongestPdu)
                Broken("a PDU of a length no frame has");
            const std::vector<std::uint8_t> again = EncodeFrame(format, frame.adu);
            if (again.size() != frame.length) Broken("written again, another length");
            for (std::size_t i = 0; i < again.size(); ++i) {
                // ASCII takes lower-case digits, and writes upper-case ones.
                const bool same = format == FrameFormat::Ascii ? Upper(again[i]) == Upper(stream[i])
                                                               : again[i] == stream[i];
                if (!same) Broken("written again, other bytes");
            }
        }
        stream = stream.subspan(frame.length);
    }
    return 0;
}
