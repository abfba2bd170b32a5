// A serial line on Windows, which waits on sockets only: a thread reads the port and hands
// its bytes on through a socket pair, whose end the server or the link waits on; what is
// sent goes straight to the port.
// winsock2 before windows.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "wire/serial_stream.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

using Clock = std::chrono::steady_clock;

class BridgedSerialStream : public Stream {
public:
    BridgedSerialStream(HANDLE port, std::pair<int, int> bytes, const SerialControls& controls)
        : port_(port), bytes_(bytes), controls_(controls) {
        MakeNonBlocking(bytes_.first);
        if (controls_.rtsUp) setRts(!*controls_.rtsUp);  // idle: the other level
        reader_ = std::thread([this] {
            std::uint8_t chunk[256];
            DWORD n = 0;
            while (!stopping_ && ReadFile(port_, chunk, sizeof chunk, &n, nullptr)) {
                if (n > 0 && SendSome(bytes_.second, chunk, n) <= 0) break;
            }
        });
    }
    ~BridgedSerialStream() override {
        stopping_ = true;
        reader_.join();  // a read waits 10 ms at most
        CloseHandle(port_);
        CloseDescriptor(bytes_.first);
        CloseDescriptor(bytes_.second);
    }
    BridgedSerialStream(const BridgedSerialStream&) = delete;
    BridgedSerialStream& operator=(const BridgedSerialStream&) = delete;

    int fd() const override { return bytes_.first; }

    Result<std::size_t> read(std::uint8_t* into, std::size_t size) override {
        const long n = ReadSome(bytes_.first, into, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && WouldBlock(LastError())) return std::size_t{0};
        return Failure{"the serial line's reader ended"};
    }

    Result<void> write(std::span<const std::uint8_t> bytes, Clock::time_point) override {
        if (controls_.rtsUp) {
            setRts(*controls_.rtsUp);
            std::this_thread::sleep_for(std::chrono::microseconds(controls_.rtsDelayUs));
        }
        DWORD written = 0;
        const bool ok =
            WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        if (controls_.rtsUp) {
            FlushFileBuffers(port_);  // RTS turns back once the last character has gone
            std::this_thread::sleep_for(std::chrono::microseconds(controls_.rtsDelayUs));
            setRts(!*controls_.rtsUp);
        }
        if (!ok) return Failure{ErrorName(static_cast<int>(GetLastError()))};
        return {};
    }

    void awaitSent() override { FlushFileBuffers(port_); }

private:
    void setRts(bool up) const { EscapeCommFunction(port_, up ? SETRTS : CLRRTS); }

    HANDLE port_;
    std::pair<int, int> bytes_;
    SerialControls controls_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<Stream>> OpenSerialStream(const protocol::SerialTarget& serial,
                                                 const SerialControls& controls) {
    if (controls.rs485)
        return Failure{serial.device +
                       ": Windows has no RS-485 mode for a serial port; --rts "
                       "drives RTS instead"};
    // \\.\COM10: the form every COM port opens by, COM10 and up only by it.
    const std::string device =
        serial.device.starts_with("\\\\.\\") ? serial.device : "\\\\.\\" + serial.device;
    HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return Failure{ErrorName(static_cast<int>(GetLastError()))};
    DCB line{};
    line.DCBlength = sizeof line;
    COMMTIMEOUTS timeouts{};
    // A read returns what has come, or after 10 ms with nothing.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutConstant = 1000;
    bool set = GetCommState(port, &line);
    line.BaudRate = static_cast<DWORD>(serial.baud);
    line.ByteSize = static_cast<BYTE>(serial.dataBits);
    line.Parity = serial.parity == 'E' ? EVENPARITY : serial.parity == 'O' ? ODDPARITY : NOPARITY;
    line.fParity = serial.parity != 'N';
    line.StopBits = serial.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    line.fBinary = TRUE;
    line.fOutxCtsFlow = line.fOutxDsrFlow = line.fOutX = line.fInX = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    set = set && SetCommState(port, &line) && SetCommTimeouts(port, &timeouts);
    const auto bytes = set ? ConnectedPair() : std::nullopt;
    if (!bytes) {
        const int error = static_cast<int>(GetLastError());
        CloseHandle(port);
        return Failure{set ? "no socket pair" : ErrorName(error)};
    }
    return std::unique_ptr<Stream>(std::make_unique<BridgedSerialStream>(port, *bytes, controls));
}

}  // namespace plcmodbus::wire
