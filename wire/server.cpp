#include "wire/server.h"

#include <modbus.h>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "convert/modbus_address.h"
#include "convert/text_rules.h"
#include "protocol/pdu.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kEntities = kHighestEntityNumber;

// Where an entity of each table lives in the mapping, indexed from the table's start.
std::uint16_t* Cell(modbus_mapping_t* m, ModbusTable table, unsigned wire, std::uint8_t*& bit) {
    bit = nullptr;
    switch (table) {
        case ModbusTable::Coils: bit = &m->tab_bits[wire - m->start_bits]; return nullptr;
        case ModbusTable::DiscreteInputs:
            bit = &m->tab_input_bits[wire - m->start_input_bits];
            return nullptr;
        case ModbusTable::HoldingRegisters: return &m->tab_registers[wire - m->start_registers];
        case ModbusTable::InputRegisters:
            return &m->tab_input_registers[wire - m->start_input_registers];
    }
    return nullptr;
}

std::string PeerName(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string ListeningName(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return PeerName(address);
}

// Reads the control lines of a descriptor as they come, whole lines only, each at most
// kLongestControlLine bytes: the rest of a longer line is skipped up to its end, and the
// line is reported instead of applied.
class ControlLines {
public:
    static constexpr std::size_t kLongestControlLine = 64 * 1024;

    explicit ControlLines(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    // Reads what is there and calls apply(line) for every whole line, tooLong(number) for
    // every line that was longer; at the end, the unterminated rest, and reads no more.
    template <typename Apply, typename TooLong>
    void read(Apply apply, TooLong tooLong) {
        char chunk[4096];
        const long n = ReadSome(fd_, chunk, sizeof chunk);
        if (n < 0 && Interrupted(LastError())) return;
        if (n <= 0) {
            if (skipping_)
                tooLong(number_ + 1);
            else if (!pending_.empty())
                apply(std::string_view(pending_));
            fd_ = -1;
            return;
        }
        for (std::string_view rest(chunk, static_cast<std::size_t>(n)); !rest.empty();) {
            const auto end = rest.find('\n');
            const std::string_view piece = rest.substr(0, end);
            if (!skipping_) pending_.append(piece);
            if (pending_.size() > kLongestControlLine) {
                skipping_ = true;
                pending_.clear();
            }
            if (end == std::string_view::npos) break;
            ++number_;
            if (skipping_)
                tooLong(number_);
            else
                apply(std::string_view(pending_));
            pending_.clear();
            skipping_ = false;
            rest.remove_prefix(end + 1);
        }
    }

private:
    int fd_;
    std::string pending_;
    bool skipping_ = false;
    std::size_t number_ = 0;
};

// A port on `host` that nobody listened on a moment ago, for the hint when the asked one
// is taken.
std::optional<std::string> FreePort(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "0", &hints, &found) != 0) return std::nullopt;
    std::optional<std::string> port;
    const int fd =
        static_cast<int>(socket(found->ai_family, found->ai_socktype, found->ai_protocol));
    if (fd >= 0 && bind(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
        const std::string name = ListeningName(fd);
        port = name.substr(name.rfind(':') + 1);
    }
    if (fd >= 0) CloseDescriptor(fd);
    freeaddrinfo(found);
    return port;
}

// "cannot listen" with the reason, and a port that was free a moment ago.
int CannotListen(const ServerSettings& settings, int error, RequestLog& log) {
    std::string line = "plc2modbus: cannot listen on " + protocol::Describe(settings.listen) +
                       ": " + ErrnoText(error);
    if (error == EADDRINUSE || error == EACCES) {
        if (const auto port = FreePort(settings.listen.host))
            line += "; try another port, such as --listen " +
                    protocol::Describe(protocol::TcpTarget{settings.listen.host, *port});
        else
            line += "; try another port, or port 0 for any free one";
    }
    log.line(line);
    return 1;
}

}  // namespace

PlcMemory::PlcMemory()
    : mapping_(modbus_mapping_new_start_address(
          protocol::LowestServedWire(ModbusTable::Coils),
          kEntities - protocol::LowestServedWire(ModbusTable::Coils),
          protocol::LowestServedWire(ModbusTable::DiscreteInputs),
          kEntities - protocol::LowestServedWire(ModbusTable::DiscreteInputs),
          protocol::LowestServedWire(ModbusTable::HoldingRegisters),
          kEntities - protocol::LowestServedWire(ModbusTable::HoldingRegisters),
          protocol::LowestServedWire(ModbusTable::InputRegisters),
          kEntities - protocol::LowestServedWire(ModbusTable::InputRegisters))) {
    if (!mapping_) throw std::bad_alloc();
}

PlcMemory::~PlcMemory() { modbus_mapping_free(mapping_); }

void PlcMemory::set(const protocol::Tag& tag, std::span<const std::uint16_t> entities) {
    for (std::size_t i = 0; i < entities.size(); ++i) {
        std::uint8_t* bit;
        std::uint16_t* word =
            Cell(mapping_, tag.address.entity.table, tag.address.entity.wire + i, bit);
        if (bit) *bit = entities[i] ? 1 : 0;
        if (word) *word = entities[i];
    }
}

std::uint16_t PlcMemory::get(ModbusTable table, unsigned wire) const {
    std::uint8_t* bit;
    const std::uint16_t* word = Cell(mapping_, table, wire, bit);
    return bit ? *bit : *word;
}

std::vector<std::string> PlcMemory::nonZero() const {
    std::vector<std::string> lines;
    for (const ModbusTable table : {ModbusTable::Coils, ModbusTable::DiscreteInputs,
                                    ModbusTable::HoldingRegisters, ModbusTable::InputRegisters}) {
        for (unsigned wire = protocol::LowestServedWire(table); wire < kEntities; ++wire) {
            const std::uint16_t value = get(table, wire);
            if (value == 0) continue;
            const auto address =
                PlcAddressFor(ModbusEntity{table, static_cast<std::uint16_t>(wire)});
            // Words name their type, so that the line loads back the same under any --type.
            const bool word = !IsBitTable(table);
            lines.push_back(address.value_or("?") + (word ? ":u16=" : "=") + std::to_string(value));
        }
    }
    return lines;
}

Result<void> ApplyControlLine(std::string_view line, const ServerSettings& settings,
                              PlcMemory& memory) {
    // The rule of a tag list's line, for standard input as for a --load file: a CR at its
    // end goes, a tab ends the item (a comment may follow), and # starts a comment line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::TrimLeadingBlanks(line.substr(0, line.find('\t')));
    if (line.empty() || line.front() == '#') return {};
    const protocol::Assignment assignment =
        protocol::ParseAssignment(line, settings.type, settings.order);
    if (!assignment.error.empty()) return Failure{assignment.error};
    memory.set(*assignment.tag, assignment.entities);
    return {};
}

namespace {

// The one step from a framed request to its answer and its log line, for TCP and RTU alike.
// `adu` is the whole request as libmodbus takes it (header or unit id, PDU, CRC).
bool Respond(modbus_t* ctx, std::span<const std::uint8_t> adu, std::span<const std::uint8_t> pdu,
             int unit, bool broadcast, const std::string& peer, const ServerSettings& settings,
             PlcMemory& memory, RequestLog& log) {
    protocol::RequestCheck check = protocol::CheckRequest(pdu);
    if (check.verdict == protocol::Verdict::Drop) return false;
    if (!broadcast && settings.unit && unit != *settings.unit) {
        check.verdict = protocol::Verdict::Exception;
        check.exception = protocol::ExceptionCode::GatewayTargetFailed;
    }
    int sent = 0;
    if (check.verdict == protocol::Verdict::Serve) {
        // libmodbus carries out a broadcast and answers it with nothing.
        sent = modbus_reply(ctx, adu.data(), static_cast<int>(adu.size()), memory.mapping());
    } else if (!broadcast) {
        sent = modbus_reply_exception(ctx, adu.data(), static_cast<unsigned>(check.exception));
    }
    if (!settings.quiet) {
        std::string line = protocol::DescribeRequest(peer, unit, check);
        if (broadcast) line += " (broadcast: not answered)";
        log.line(line);
    }
    return sent >= 0;
}

}  // namespace

TcpResponder::TcpResponder(PlcMemory& memory, const ServerSettings& settings, RequestLog& log)
    : memory_(memory), settings_(settings), log_(log), ctx_(modbus_new_tcp_pi("127.0.0.1", "0")) {
    if (!ctx_) throw std::bad_alloc();
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
}

TcpResponder::~TcpResponder() {
    modbus_set_socket(ctx_, -1);  // the sockets are the server's to close
    modbus_free(ctx_);
}

TcpResponder::Outcome TcpResponder::receive(int fd, std::vector<std::uint8_t>& pending,
                                            std::span<const std::uint8_t> bytes,
                                            const std::string& peer) {
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::size_t used = 0;
    Outcome outcome{true, 0};
    while (outcome.keep) {
        const std::span<const std::uint8_t> rest(pending.data() + used, pending.size() - used);
        const protocol::Frame frame = protocol::NextTcpFrame(rest);
        if (frame.status == protocol::FrameStatus::Incomplete) break;
        if (frame.status == protocol::FrameStatus::Broken) {
            outcome.keep = false;
            break;
        }
        const std::span<const std::uint8_t> request = rest.first(frame.length);
        used += frame.length;
        ++outcome.requests;
        modbus_set_socket(ctx_, fd);
        // A client that does not take its answers is dropped rather than waited for.
        outcome.keep = Respond(ctx_, request, request.subspan(protocol::kMbapHeaderLength),
                               request[protocol::kMbapHeaderLength - 1], false, peer, settings_,
                               memory_, log_);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    return outcome;
}

namespace {

struct Client {
    int fd;
    std::string peer;
    std::vector<std::uint8_t> pending;
    Clock::time_point lastRequest;   // the last whole request, or the connection
    Clock::time_point partialSince;  // when the bytes in `pending` began to come
    bool served = false;             // it has sent a whole request
};

// Waits on the stop signals, the control lines, the log and `more`; calls the handlers of
// what is ready. False when a stop came (or the wait failed).
struct Waiter {
    const StopSource& stop;
    ControlLines& control;
    RequestLog& log;
    const ServerSettings& settings;
    PlcMemory& memory;

    std::vector<PollItem> fds(std::initializer_list<PollItem> more) const {
        std::vector<PollItem> all{
            {stop.fd(), kReadable}, {control.fd(), kReadable}, {log.waitingFd(), kWritable}};
        all.insert(all.end(), more);
        return all;
    }
    // After poll: false when a stop came.
    bool handle(const std::vector<PollItem>& fds) {
        if (fds[0].revents) {
            stop.take();
            return false;
        }
        if (fds[1].revents) {
            control.read(
                [&](std::string_view line) {
                    if (const Result<void> applied = ApplyControlLine(line, settings, memory);
                        !applied)
                        log.line("plc2modbus: not applied: '" + std::string(line) +
                                 "': " + applied.error());
                },
                [&](std::size_t number) {
                    log.line("plc2modbus: not applied: line " + std::to_string(number) +
                             " of standard input is longer than " +
                             std::to_string(ControlLines::kLongestControlLine) + " bytes");
                });
        }
        if (fds[2].revents) log.writeSome();
        return true;
    }
};

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60'000));
}

// A serial line that serve answers on: a descriptor to wait on for its bytes, and the way
// a request's answer goes out. On POSIX the line is libmodbus's own descriptor; Windows
// waits on sockets only (see WindowsRtuLine below).
class RtuLine {
public:
    virtual ~RtuLine() = default;
    virtual int fd() const = 0;
    // Carries out the request `frame` (unit, PDU, CRC) and sends its answer, if any.
    virtual bool answer(std::span<const std::uint8_t> frame, int unit, bool broadcast,
                        const ServerSettings& settings, PlcMemory& memory, RequestLog& log) = 0;
};

#ifdef _WIN32
// A serial line on Windows, which waits on sockets only: a thread reads the port and
// hands its bytes on through a socket pair, and libmodbus, which keeps its own serial
// handle to itself, answers each request as a Modbus TCP one into a second pair, whose
// answer goes out here as an RTU frame (unit, PDU, CRC).
class WindowsRtuLine : public RtuLine {
public:
    WindowsRtuLine(HANDLE port, std::pair<int, int> bytes, std::pair<int, int> replies,
                   modbus_t* ctx)
        : port_(port), bytes_(bytes), replies_(replies), ctx_(ctx) {
        reader_ = std::thread([this] {
            std::uint8_t chunk[256];
            DWORD n = 0;
            while (!stopping_ && ReadFile(port_, chunk, sizeof chunk, &n, nullptr)) {
                if (n > 0 && SendSome(bytes_.second, chunk, n) <= 0) break;
            }
        });
    }
    ~WindowsRtuLine() override {
        stopping_ = true;
        reader_.join();  // a read waits 10 ms at most
        CloseHandle(port_);
        for (const int fd : {bytes_.first, bytes_.second, replies_.first, replies_.second})
            CloseDescriptor(fd);
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
    }
    int fd() const override { return bytes_.first; }
    bool answer(std::span<const std::uint8_t> frame, int unit, bool broadcast,
                const ServerSettings& settings, PlcMemory& memory, RequestLog& log) override {
        const std::span<const std::uint8_t> pdu = frame.subspan(1, frame.size() - 3);
        std::vector<std::uint8_t> request{0,
                                          0,
                                          0,
                                          0,
                                          static_cast<std::uint8_t>((pdu.size() + 1) >> 8),
                                          static_cast<std::uint8_t>((pdu.size() + 1) & 0xFF),
                                          static_cast<std::uint8_t>(unit)};
        request.insert(request.end(), pdu.begin(), pdu.end());
        modbus_set_socket(ctx_, replies_.second);
        const bool ok =
            Respond(ctx_, request, std::span(request).subspan(protocol::kMbapHeaderLength), unit,
                    broadcast, "rtu", settings, memory, log);
        // libmodbus has written the answer before it returned: it is all in the pair.
        std::vector<std::uint8_t> answer(MODBUS_TCP_MAX_ADU_LENGTH);
        std::size_t got = 0;
        for (PollItem ready{replies_.first, kReadable};
             got < answer.size() && PollItems(&ready, 1, 0) > 0;) {
            const long n = ReadSome(replies_.first, answer.data() + got, answer.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (broadcast || got <= protocol::kMbapHeaderLength)
            return ok;  // a broadcast is never answered
        std::vector<std::uint8_t> rtu(answer.begin() + protocol::kMbapHeaderLength - 1,
                                      answer.begin() + got);
        const std::uint16_t crc = protocol::RtuCrc(rtu);
        rtu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        rtu.push_back(static_cast<std::uint8_t>(crc >> 8));
        DWORD written = 0;
        return WriteFile(port_, rtu.data(), static_cast<DWORD>(rtu.size()), &written, nullptr) &&
               written == rtu.size() && ok;
    }

private:
    HANDLE port_;
    std::pair<int, int> bytes_, replies_;
    modbus_t* ctx_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

Result<std::unique_ptr<RtuLine>> OpenWindowsRtuLine(const protocol::SerialTarget& serial) {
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
    const auto bytes = ConnectedPair();
    const auto replies = ConnectedPair();
    modbus_t* ctx = modbus_new_tcp_pi("127.0.0.1", "0");
    if (!set || !bytes || !replies || !ctx) {
        const int error = static_cast<int>(GetLastError());
        CloseHandle(port);
        for (const auto& pair : {bytes, replies}) {
            if (!pair) continue;
            CloseDescriptor(pair->first);
            CloseDescriptor(pair->second);
        }
        if (ctx) modbus_free(ctx);
        return Failure{set ? "no socket pair" : ErrorName(error)};
    }
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    return std::unique_ptr<RtuLine>(std::make_unique<WindowsRtuLine>(port, *bytes, *replies, ctx));
}
#endif

#ifndef _WIN32
class LibmodbusRtuLine : public RtuLine {
public:
    explicit LibmodbusRtuLine(modbus_t* ctx) : ctx_(ctx) {}
    int fd() const override { return modbus_get_socket(ctx_); }
    bool answer(std::span<const std::uint8_t> frame, int unit, bool broadcast,
                const ServerSettings& settings, PlcMemory& memory, RequestLog& log) override {
        return Respond(ctx_, frame, frame.subspan(1, frame.size() - 3), unit, broadcast, "rtu",
                       settings, memory, log);
    }

private:
    modbus_t* ctx_;
};
#endif

// Modbus RTU: a frame ends where the line falls silent for 3.5 characters (at least
// 1.75 ms above 19200 baud), so that a request to another unit, its answer from that unit,
// or a cut frame never runs into the next request.
void ServeRtuLine(RtuLine& line, const ServerSettings& settings, Waiter& waiter) {
    const protocol::SerialTarget& serial = *settings.rtu;
    const int unit = settings.unit.value_or(1);
    const auto silence = std::chrono::microseconds(
        serial.baud > 19200
            ? 1750
            : static_cast<long long>(3.5 * protocol::CharacterBits(serial) * 1e6 / serial.baud));
    std::vector<std::uint8_t> frame;
    bool overlong = false;
    Clock::time_point lastByte;
    for (;;) {
        auto fds = waiter.fds({{line.fd(), kReadable}});
        const int waitMs = frame.empty() && !overlong
                               ? -1
                               : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                      lastByte + silence - Clock::now())
                                                      .count());
        if (PollItems(fds.data(), fds.size(), std::max(0, waitMs)) < 0 && !Interrupted(LastError()))
            break;
        if (!waiter.handle(fds)) break;
        if (fds[3].revents) {
            std::uint8_t chunk[256];
            const long n = ReadSome(line.fd(), chunk, sizeof chunk);
            if (n > 0) {
                lastByte = Clock::now();
                frame.insert(frame.end(), chunk, chunk + n);
                if (frame.size() > MODBUS_RTU_MAX_ADU_LENGTH) {
                    overlong = true;  // no request: skip to the next silence
                    frame.clear();
                }
            }
            continue;
        }
        if ((frame.empty() && !overlong) || Clock::now() < lastByte + silence) continue;
        // The line fell silent: `frame` is one whole frame.
        const bool whole = !overlong && frame.size() >= 4 &&
                           protocol::RtuCrc(std::span(frame).first(frame.size() - 2)) ==
                               (frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
        const int to = frame.empty() ? -1 : frame[0];
        if (whole && (to == unit || to == 0))
            line.answer(frame, to, to == 0, settings, waiter.memory, waiter.log);
        frame.clear();
        overlong = false;
    }
}

int ServeRtu(const ServerSettings& settings, Waiter& waiter) {
    const protocol::SerialTarget& serial = *settings.rtu;
    const int unit = settings.unit.value_or(1);
#ifdef _WIN32
    Result<std::unique_ptr<RtuLine>> line = OpenWindowsRtuLine(serial);
    if (!line) {
        waiter.log.line("plc2modbus: cannot open " + serial.device + ": " + line.error());
        return 1;
    }
    waiter.log.line("listening on " + serial.device + " (Modbus RTU, unit " + std::to_string(unit) +
                    ")");
    ServeRtuLine(**line, settings, waiter);
#else
    modbus_t* ctx = modbus_new_rtu(serial.device.c_str(), serial.baud, serial.parity,
                                   serial.dataBits, serial.stopBits);
    if (!ctx) return CannotListen(settings, errno, waiter.log);
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(ctx, unit);
    if (modbus_connect(ctx) == -1) {
        waiter.log.line("plc2modbus: cannot open " + serial.device + ": " + modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    waiter.log.line("listening on " + serial.device + " (Modbus RTU, unit " + std::to_string(unit) +
                    ")");
    LibmodbusRtuLine line(ctx);
    ServeRtuLine(line, settings, waiter);
    modbus_close(ctx);
    modbus_free(ctx);
#endif
    return 0;
}

constexpr auto kPartialRequestDeadline = std::chrono::seconds(2);
constexpr auto kAcceptPause = std::chrono::milliseconds(250);

int ServeTcp(const ServerSettings& settings, Waiter& waiter) {
    RequestLog& log = waiter.log;
    ClearSocketError();
    modbus_t* listener =
        modbus_new_tcp_pi(settings.listen.host.c_str(), settings.listen.port.c_str());
    if (!listener) return CannotListen(settings, SocketError(), log);
    const int listenFd = modbus_tcp_pi_listen(listener, 64);
    if (listenFd < 0) {
        const int error = SocketError();
        modbus_free(listener);
        return CannotListen(settings, error, log);
    }
    MakeNonBlocking(listenFd);
    log.line("listening on " + ListeningName(listenFd));

    // Each client takes a descriptor: no more are served than the limit leaves room for,
    // with one spare to accept a newcomer before the idlest makes room, and a few for the
    // dump and the system's own.
    constexpr std::size_t kSpareDescriptors = 4;
    std::size_t maxClients = settings.maxClients;
    if (const auto room = DescriptorsLeft(); room && room->left < maxClients + kSpareDescriptors) {
        maxClients = room->left > kSpareDescriptors ? room->left - kSpareDescriptors : 1;
        log.line("plc2modbus: serving at most " + std::to_string(maxClients) + " clients, not " +
                 std::to_string(settings.maxClients) + ": the descriptor limit (ulimit -n) is " +
                 std::to_string(room->limit));
    }
    TcpResponder responder(waiter.memory, settings, log);
    std::list<Client> clients;
    // The client that has been idle longest; one that has never sent a whole request before
    // any that has, which is an HMI at work.
    const auto idlest = [&] {
        return std::min_element(
            clients.begin(), clients.end(), [](const Client& a, const Client& b) {
                return std::tie(a.served, a.lastRequest) < std::tie(b.served, b.lastRequest);
            });
    };
    const auto closeClient = [&](std::list<Client>::iterator client, std::string_view why) {
        if (!why.empty() && !settings.quiet) log.line(client->peer + " " + std::string(why));
        CloseDescriptor(client->fd);
        return clients.erase(client);
    };
    // Accepting pauses for a moment when no descriptor is left, instead of spinning.
    Clock::time_point acceptResumes{};
    bool toldNoDescriptors = false;
    for (;;) {
        const bool acceptPaused = Clock::now() < acceptResumes;
        auto fds = waiter.fds({{acceptPaused ? -1 : listenFd, kReadable}});
        constexpr std::size_t kFirstClient = 4;
        // Wake in time for the first client that falls idle or leaves a request half sent.
        Clock::time_point wake = Clock::now() + std::chrono::minutes(1);
        if (acceptPaused) wake = std::min(wake, acceptResumes);
        for (const Client& client : clients) {
            fds.push_back({client.fd, kReadable});
            wake = std::min(wake, client.lastRequest + settings.idleTimeout);
            if (!client.pending.empty())
                wake = std::min(wake, client.partialSince + kPartialRequestDeadline);
        }
        if (PollItems(fds.data(), fds.size(), MillisecondsUntil(wake)) < 0 &&
            !Interrupted(LastError()))
            break;
        if (!waiter.handle(fds)) break;

        const auto now = Clock::now();
        auto client = clients.begin();
        for (std::size_t i = kFirstClient; i < fds.size(); ++i) {
            if (fds[i].revents) {
                std::uint8_t chunk[1024];
                const long n = ReadSome(client->fd, chunk, sizeof chunk);  // non-blocking
                if (n < 0 && (WouldBlock(LastError()) || Interrupted(LastError()))) {
                    ++client;
                    continue;
                }
                const bool hadPartial = !client->pending.empty();
                const TcpResponder::Outcome outcome =
                    n <= 0 ? TcpResponder::Outcome{false, 0}
                           : responder.receive(client->fd, client->pending,
                                               {chunk, static_cast<std::size_t>(n)}, client->peer);
                if (!outcome.keep) {
                    client = closeClient(client, "");
                    continue;
                }
                // The idle timer restarts on whole requests only; a partial one runs against
                // its own deadline from its first byte.
                if (outcome.requests > 0) {
                    client->lastRequest = now;
                    client->served = true;
                }
                if (!client->pending.empty() && (!hadPartial || outcome.requests > 0))
                    client->partialSince = now;
            }
            if (!client->pending.empty() && now - client->partialSince >= kPartialRequestDeadline) {
                client = closeClient(client, "sent part of a request and no more, closed");
                continue;
            }
            if (now - client->lastRequest >= settings.idleTimeout) {
                client = closeClient(client, "idle, closed");
                continue;
            }
            ++client;
        }

        if (fds[kFirstClient - 1].revents) {
            for (;;) {
                sockaddr_storage address{};
                int length = sizeof address;
                const int fd = AcceptNonBlocking(listenFd, &address, &length);
                if (fd < 0) {
                    const int error = LastError();
                    if (OutOfDescriptors(error) && !clients.empty()) {
                        // Descriptors ran out below the cap (others hold some): the idlest
                        // client makes room, so that an HMI is never locked out.
                        closeClient(idlest(), std::string("closed to make room: ") +
                                                  ErrorName(error) + ", and it was idle longest");
                        continue;
                    }
                    if (OutOfDescriptors(error)) {
                        acceptResumes = Clock::now() + kAcceptPause;
                        if (!toldNoDescriptors)
                            log.line(std::string("plc2modbus: cannot accept a client: ") +
                                     ErrorName(error) + "; new clients wait (told once a run)");
                        toldNoDescriptors = true;
                    }
                    break;
                }
                if (clients.size() >= maxClients) {
                    closeClient(idlest(), "closed to make room: " + std::to_string(maxClients) +
                                              " clients are connected, and it was idle longest");
                }
                const auto at = Clock::now();
                clients.push_back({fd, PeerName(address), {}, at, at, false});
            }
        }
    }
    while (!clients.empty()) closeClient(clients.begin(), "");
    CloseDescriptor(listenFd);
    modbus_free(listener);
    return 0;
}

}  // namespace

int Serve(const ServerSettings& settings, PlcMemory& memory, RequestLog& log, int controlFd,
          const StopSource& stop) {
    ControlLines control(controlFd);
    Waiter waiter{stop, control, log, settings, memory};
    return settings.rtu ? ServeRtu(settings, waiter) : ServeTcp(settings, waiter);
}

}  // namespace plcmodbus::wire
