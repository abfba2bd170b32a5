#include <modbus.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "wire/serial_stream.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

using Clock = std::chrono::steady_clock;

class SerialStream : public Stream {
public:
    SerialStream(modbus_t* ctx, const SerialControls& controls)
        : ctx_(ctx), fd_(modbus_get_socket(ctx)), controls_(controls) {
        if (controls_.rtsUp) setRts(!*controls_.rtsUp);  // idle: the other level
    }
    ~SerialStream() override {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    SerialStream(const SerialStream&) = delete;
    SerialStream& operator=(const SerialStream&) = delete;

    int fd() const override { return fd_; }

    Result<std::size_t> read(std::uint8_t* into, std::size_t size) override {
        for (;;) {
            const long n = ::read(fd_, into, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return std::size_t{0};
            return Failure{std::strerror(errno)};
        }
    }

    Result<void> write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        if (controls_.rtsUp) {
            setRts(*controls_.rtsUp);
            std::this_thread::sleep_for(std::chrono::microseconds(controls_.rtsDelayUs));
        }
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const long n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return Failure{std::strerror(errno)};
            PollItem room{fd_, kWritable};
            if (Clock::now() >= deadline || PollItems(&room, 1, 10) < 0) return Failure{"timeout"};
        }
        if (controls_.rtsUp) {
            // RTS turns back only once the last character has left the line.
            tcdrain(fd_);
            std::this_thread::sleep_for(std::chrono::microseconds(controls_.rtsDelayUs));
            setRts(!*controls_.rtsUp);
        }
        return {};
    }

private:
    void setRts(bool up) const {
        int rts = TIOCM_RTS;
        ioctl(fd_, up ? TIOCMBIS : TIOCMBIC, &rts);
    }

    modbus_t* ctx_;
    int fd_;
    SerialControls controls_;
};

}  // namespace

Result<std::unique_ptr<Stream>> OpenSerialStream(const protocol::SerialTarget& serial,
                                                 const SerialControls& controls) {
    modbus_t* ctx = modbus_new_rtu(serial.device.c_str(), serial.baud, serial.parity,
                                   serial.dataBits, serial.stopBits);
    if (!ctx) return Failure{std::strerror(errno)};
    if (modbus_connect(ctx) == -1) {
        const int error = errno;
        modbus_free(ctx);
        return Failure{std::strerror(error)};
    }
    if (const Result<void> mode = ApplyRs485(ctx, serial, controls); !mode) {
        modbus_close(ctx);
        modbus_free(ctx);
        return Failure{mode.error()};
    }
    return std::unique_ptr<Stream>(std::make_unique<SerialStream>(ctx, controls));
}

}  // namespace plcmodbus::wire
