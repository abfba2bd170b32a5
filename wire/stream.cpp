#include "wire/stream.h"

#include <algorithm>
#include <climits>

#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

class TcpStream : public Stream {
public:
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream() override { CloseDescriptor(fd_); }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    int fd() const override { return fd_; }

    Result<std::size_t> read(std::uint8_t* into, std::size_t size) override {
        for (;;) {
            const long n = ReadSome(fd_, into, size);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) return Failure{"the connection was closed"};
            const int error = LastError();
            if (Interrupted(error)) continue;
            if (WouldBlock(error)) return std::size_t{0};
            return Failure{ErrnoText(error)};
        }
    }

    Result<void> write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const long n = SendSome(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            const int error = LastError();
            if (Interrupted(error)) continue;
            if (!WouldBlock(error)) return Failure{ErrnoText(error)};
            PollItem room{fd_, kWritable};
            if (PollItems(&room, 1, MillisecondsLeft(deadline)) == 0) return Failure{"timeout"};
        }
        return {};
    }

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<Stream>> ConnectStream(const std::string& host, const std::string& port,
                                              std::chrono::milliseconds timeout) {
    StartSockets();
    int error = 0;
    const int fd = ConnectTcp(host, port, timeout, error);
    if (fd < 0) return Failure{ConnectErrorText(error)};
    return SocketStream(fd);
}

Result<std::unique_ptr<Stream>> ConnectDatagrams(const std::string& host, const std::string& port) {
    StartSockets();
    int error = 0;
    const int fd = ConnectUdp(host, port, error);
    if (fd < 0) return Failure{ConnectErrorText(error)};
    // A connected datagram socket reads and writes as a stream does, a datagram each time.
    return SocketStream(fd);
}

std::unique_ptr<Stream> SocketStream(int fd) { return std::make_unique<TcpStream>(fd); }

bool AwaitReadable(int fd, Clock::time_point deadline, int stopFd, bool* stopped) {
    if (stopped) *stopped = false;
    PollItem items[2] = {{fd, kReadable}, {stopFd, kReadable}};
    for (;;) {
        const int ready = PollItems(items, stopFd < 0 ? 1 : 2, MillisecondsLeft(deadline));
        if (ready < 0 && Interrupted(LastError())) continue;
        if (ready > 0 && stopFd >= 0 && items[1].revents) {
            if (stopped) *stopped = true;
            return false;
        }
        return ready > 0;
    }
}

}  // namespace plcmodbus::wire
