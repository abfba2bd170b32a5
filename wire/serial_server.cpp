#include "wire/serial_server.h"

#include <algorithm>

#include "wire/responder.h"
#include "wire/serial_stream.h"

namespace plcmodbus::wire {

namespace {

using Clock = std::chrono::steady_clock;

// The longest frame of each framing: RTU 256 bytes, ASCII 513 characters.
constexpr std::size_t kLongestRtuFrame = 256;
constexpr std::size_t kLongestAsciiFrame = 513;

}  // namespace

int ServeSerial(const ServerSettings& settings, Waiter& waiter) {
    const protocol::SerialTarget& serial = *settings.rtu;
    const auto unit = static_cast<std::uint8_t>(settings.unit.value_or(1));
    const bool ascii = serial.framing == protocol::FrameFormat::Ascii;
    auto opened = OpenSerialStream(serial, {});
    if (!opened) {
        waiter.log.line("plc2modbus: cannot open " + serial.device + ": " + opened.error());
        return 1;
    }
    Stream& line = **opened;
    waiter.log.line("listening on " + serial.device + " (" +
                    std::string(protocol::LineName(serial)) + ", unit " + std::to_string(unit) +
                    ")");
    Responder responder(waiter.memory, settings, waiter.log);
    const std::string peer = ascii ? "ascii" : "rtu";

    // A request to another unit is another device's; its answer is that device's too.
    const auto answer = [&](const protocol::Adu& request) {
        if (request.unit != unit && request.unit != 0) return;
        const auto pdu = responder.answer(request.unit, request.pdu, request.unit == 0, peer);
        if (!pdu || pdu->empty()) return;
        const auto frame = protocol::EncodeFrame(serial.framing, {0, unit, *pdu});
        waiter.trace(true, serial.framing, frame);
        (void)line.write(frame, Clock::now() + std::chrono::seconds(1));
    };

    // RTU: a frame ends where the line falls silent for 3.5 characters (at least 1.75 ms
    // above 19200 baud), so that a request to another unit, its answer from that unit, or a
    // cut frame never runs into the next request.
    const auto silence = protocol::FrameSilence(serial);
    std::vector<std::uint8_t> bytes;
    bool overlong = false;
    Clock::time_point lastByte;
    for (;;) {
        auto fds = waiter.fds(line.fd());
        const bool waiting = ascii || (bytes.empty() && !overlong);
        int waitMs = waiting ? -1
                             : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                    lastByte + silence - Clock::now())
                                                    .count());
        if (const auto due = waiter.due(); due != Clock::time_point::max())
            waitMs = waitMs < 0 ? MillisecondsUntil(due) : std::min(waitMs, MillisecondsUntil(due));
        if (PollItems(fds.data(), fds.size(), waitMs < 0 ? -1 : std::max(0, waitMs)) < 0 &&
            !Interrupted(LastError()))
            break;
        if (!waiter.handle(fds)) break;
        waiter.runDue();
        if (fds[kOwnSlot].revents) {
            std::uint8_t chunk[256];
            const Result<std::size_t> n = line.read(chunk, sizeof chunk);
            if (!n) break;
            if (*n == 0) continue;
            lastByte = Clock::now();
            bytes.insert(bytes.end(), chunk, chunk + *n);
            if (ascii) {
                for (;;) {
                    const protocol::DecodedFrame frame = protocol::DecodeFrame(
                        protocol::FrameFormat::Ascii, protocol::Direction::Request, bytes);
                    if (frame.state == protocol::FrameState::Incomplete) break;
                    waiter.trace(false, serial.framing, std::span(bytes).first(frame.length));
                    if (frame.state == protocol::FrameState::Complete) answer(frame.adu);
                    bytes.erase(bytes.begin(),
                                bytes.begin() + static_cast<std::ptrdiff_t>(
                                                    std::max<std::size_t>(frame.length, 1)));
                }
                if (bytes.size() > kLongestAsciiFrame) bytes.clear();  // no frame ends
            } else if (bytes.size() > kLongestRtuFrame) {
                overlong = true;  // no request: skip to the next silence
                bytes.clear();
            }
            continue;
        }
        if (ascii || (bytes.empty() && !overlong) || Clock::now() < lastByte + silence) continue;
        // The line fell silent: `bytes` are one whole frame.
        if (!bytes.empty()) waiter.trace(false, serial.framing, bytes);
        const bool whole = !overlong && bytes.size() >= 4 &&
                           protocol::RtuCrc(std::span(bytes).first(bytes.size() - 2)) ==
                               (bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8);
        if (whole) answer({0, bytes[0], {bytes.begin() + 1, bytes.end() - 2}});
        bytes.clear();
        overlong = false;
    }
    return 0;
}

}  // namespace plcmodbus::wire
