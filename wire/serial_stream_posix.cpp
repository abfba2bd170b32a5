#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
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
    SerialStream(int fd, const SerialControls& controls) : fd_(fd), controls_(controls) {
        if (controls_.rtsUp) setRts(!*controls_.rtsUp);  // idle: the other level
    }
    ~SerialStream() override { ::close(fd_); }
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

    void awaitSent() override { tcdrain(fd_); }

private:
    void setRts(bool up) const {
        int rts = TIOCM_RTS;
        ioctl(fd_, up ? TIOCMBIS : TIOCMBIC, &rts);
    }

    int fd_;
    SerialControls controls_;
};

speed_t Speed(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return B460800;  // the last supported rate; any other is refused before
    }
}

// Raw bytes at the line's speed and character format: no echo, no line discipline, no
// flow control, reads that return what there is.
Result<void> SetCharacterFormat(int fd, const protocol::SerialTarget& serial) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return Failure{std::strerror(errno)};
    cfmakeraw(&tio);
    cfsetispeed(&tio, Speed(serial.baud));
    cfsetospeed(&tio, Speed(serial.baud));
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= serial.dataBits == 5   ? CS5
                   : serial.dataBits == 6 ? CS6
                   : serial.dataBits == 7 ? CS7
                                          : CS8;
    if (serial.parity != 'N') tio.c_cflag |= PARENB | (serial.parity == 'O' ? PARODD : 0);
    if (serial.parity != 'N') tio.c_iflag |= INPCK;
    if (serial.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return Failure{std::strerror(errno)};
    tcflush(fd, TCIOFLUSH);
    return {};
}

// The driver's RS-485 mode, where it has one: it turns the transceiver itself.
Result<void> SetRs485(int fd, const protocol::SerialTarget& serial) {
    serial_rs485 mode{};
    if (ioctl(fd, TIOCGRS485, &mode) == 0) {
        mode.flags |= SER_RS485_ENABLED;
        if (ioctl(fd, TIOCSRS485, &mode) == 0) return {};
    }
    return Failure{serial.device + " has no RS-485 mode in its driver (" + std::strerror(errno) +
                   "); --rts drives RTS instead"};
}

}  // namespace

Result<std::unique_ptr<Stream>> OpenSerialStream(const protocol::SerialTarget& serial,
                                                 const SerialControls& controls) {
    const int fd = ::open(serial.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failure{errno == EBUSY ? "in use by another program" : std::strerror(errno)};
    // One program at a time on a line, as serial programs agree: a lock on the device, and
    // exclusive use, so that a second one is refused instead of taking half the bytes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        return Failure{why == EWOULDBLOCK ? "in use by another program (it holds the lock)"
                                          : std::strerror(why)};
    }
    (void)::ioctl(fd, TIOCEXCL);  // a device that has no such mode is used all the same
    Result<void> ready = SetCharacterFormat(fd, serial);
    if (ready && controls.rs485) ready = SetRs485(fd, serial);
    if (!ready) {
        ::close(fd);
        return Failure{ready.error()};
    }
    return std::unique_ptr<Stream>(std::make_unique<SerialStream>(fd, controls));
}

}  // namespace plcmodbus::wire
