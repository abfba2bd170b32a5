// A connected byte stream that frames travel over: a TCP socket, the same inside TLS, or a
// serial line. The link and the server read and write through it alike, whatever framing
// the bytes carry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "convert/result.h"
#include "protocol/frames.h"

namespace plcmodbus::wire {

// A frame as it went or came, for a trace: `sent` is true for what this side sent.
struct FrameEvent {
    bool sent;
    protocol::FrameFormat format;
    std::span<const std::uint8_t> bytes;
};

class Stream {
public:
    virtual ~Stream() = default;
    // The descriptor to wait on for bytes to read; it never blocks.
    virtual int fd() const = 0;
    // Bytes taken from the descriptor but not read yet (a TLS record's rest): read them
    // before waiting on fd() again.
    virtual bool buffered() const { return false; }
    // A server's stream that starts with a handshake (TLS) takes it on a step each time the
    // client's bytes come: true once it is done, false while it waits for more, a failure
    // when it failed (the reason). Other streams are ready from the start.
    virtual Result<bool> handshake() { return true; }
    // What there is, up to `size`: the count read, 0 when nothing is there yet, or a
    // failure when the peer closed the stream or it broke.
    virtual Result<std::size_t> read(std::uint8_t* into, std::size_t size) = 0;
    // All of `bytes`, waiting until `deadline` for room; a failure says why not.
    virtual Result<void> write(std::span<const std::uint8_t> bytes,
                               std::chrono::steady_clock::time_point deadline) = 0;
    // Returns once what was written has left: a serial line's last character is on the
    // wire (tcdrain). Others hand their bytes over at once.
    virtual void awaitSent() {}
};

// A non-blocking TCP connection made within `timeout`.
Result<std::unique_ptr<Stream>> ConnectStream(const std::string& host, const std::string& port,
                                              std::chrono::milliseconds timeout);
// Modbus/UDP: each write one datagram, each read one datagram (an MBAP frame).
Result<std::unique_ptr<Stream>> ConnectDatagrams(const std::string& host, const std::string& port);
// A stream over a socket accepted by the server, which it now owns.
std::unique_ptr<Stream> SocketStream(int fd);

// Waits until `fd` turns readable (true), the deadline passes or `stopFd` (-1: none) turns
// readable (false both; `stopped` tells which).
bool AwaitReadable(int fd, std::chrono::steady_clock::time_point deadline, int stopFd,
                   bool* stopped = nullptr);

}  // namespace plcmodbus::wire
