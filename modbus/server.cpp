#include "modbus/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>

#include "convert/modbus_address.h"
#include "modbus/pdu.h"
#include "modbus/stop_signals.h"

namespace plcmodbus::modbus {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kEntities = kHighestEntityNumber;
constexpr int kGatewayTargetFailed = 0x0B;  // another unit than the one served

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

struct Client {
    int fd;
    std::string peer;
    std::vector<std::uint8_t> pending;
    Clock::time_point lastHeard;
};

// Reads the control lines of a descriptor as they come, whole lines only.
class ControlLines {
public:
    explicit ControlLines(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    // Reads what is there and calls apply(line) for every whole line; at the end, for the
    // unterminated rest, and reads no more.
    template <typename Apply>
    void read(Apply apply) {
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            if (!pending_.empty()) apply(std::string_view(pending_));
            fd_ = -1;
            return;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            apply(std::string_view(pending_).substr(start, end - start));
        }
        pending_.erase(0, start);
    }

private:
    int fd_;
    std::string pending_;
};

// "cannot listen" with the reason, and a port that usually works.
int CannotListen(const ServerSettings& settings, int error, std::ostream& log) {
    log << "plc2modbus: cannot listen on " << Describe(settings.listen) << ": "
        << std::strerror(error);
    if (error == EADDRINUSE || error == EACCES)
        log << "; try another port, such as --listen " << settings.listen.host << ":1502";
    log << '\n';
    return 1;
}

}  // namespace

PlcMemory::PlcMemory()
    : mapping_(modbus_mapping_new_start_address(
          LowestServedWire(ModbusTable::Coils), kEntities - LowestServedWire(ModbusTable::Coils),
          LowestServedWire(ModbusTable::DiscreteInputs),
          kEntities - LowestServedWire(ModbusTable::DiscreteInputs),
          LowestServedWire(ModbusTable::HoldingRegisters),
          kEntities - LowestServedWire(ModbusTable::HoldingRegisters),
          LowestServedWire(ModbusTable::InputRegisters),
          kEntities - LowestServedWire(ModbusTable::InputRegisters))) {
    if (!mapping_) throw std::bad_alloc();
}

PlcMemory::~PlcMemory() { modbus_mapping_free(mapping_); }

void PlcMemory::set(const Tag& tag, std::span<const std::uint16_t> entities) {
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
        for (unsigned wire = LowestServedWire(table); wire < kEntities; ++wire) {
            const std::uint16_t value = get(table, wire);
            if (value == 0) continue;
            const auto address =
                PlcAddressFor(ModbusEntity{table, static_cast<std::uint16_t>(wire)});
            lines.push_back(address.value_or("?") + "=" + std::to_string(value));
        }
    }
    return lines;
}

std::string ApplyControlLine(std::string_view line, const ServerSettings& settings,
                             PlcMemory& memory) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') return {};
    const Assignment assignment =
        ParseAssignment(line.substr(start), settings.type, settings.order);
    if (!assignment.error.empty()) return assignment.error;
    memory.set(*assignment.tag, assignment.entities);
    return {};
}

TcpResponder::TcpResponder(PlcMemory& memory, const ServerSettings& settings, std::ostream& log)
    : memory_(memory), settings_(settings), log_(log), ctx_(modbus_new_tcp_pi("127.0.0.1", "0")) {
    if (!ctx_) throw std::bad_alloc();
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
}

TcpResponder::~TcpResponder() {
    modbus_set_socket(ctx_, -1);  // the sockets are the server's to close
    modbus_free(ctx_);
}

bool TcpResponder::receive(int fd, std::vector<std::uint8_t>& pending,
                           std::span<const std::uint8_t> bytes, const std::string& peer) {
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::size_t used = 0;
    bool keep = true;
    while (keep) {
        const std::span<const std::uint8_t> rest(pending.data() + used, pending.size() - used);
        const Frame frame = NextTcpFrame(rest);
        if (frame.status == FrameStatus::Incomplete) break;
        if (frame.status == FrameStatus::Broken) {
            keep = false;
            break;
        }
        const std::span<const std::uint8_t> request = rest.first(frame.length);
        used += frame.length;
        const int unit = request[kMbapHeaderLength - 1];
        RequestCheck check = CheckRequest(request.subspan(kMbapHeaderLength));
        if (check.verdict == Verdict::Drop) {
            keep = false;
            break;
        }
        if (settings_.unit && unit != *settings_.unit) {
            check.verdict = Verdict::Exception;
            check.exception = kGatewayTargetFailed;
        }
        modbus_set_socket(ctx_, fd);
        const int sent = check.verdict == Verdict::Serve
                             ? modbus_reply(ctx_, request.data(), static_cast<int>(request.size()),
                                            memory_.mapping())
                             : modbus_reply_exception(ctx_, request.data(),
                                                      static_cast<unsigned>(check.exception));
        if (!settings_.quiet) log_ << DescribeRequest(peer, unit, check) << '\n' << std::flush;
        // A client that does not take its answers is dropped rather than waited for.
        if (sent < 0) keep = false;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    return keep;
}

int Serve(const ServerSettings& settings, PlcMemory& memory, std::ostream& log, int controlFd) {
    const StopSignals stop;
    ControlLines control(controlFd);
    const auto applyControl = [&](std::string_view line) {
        if (const std::string problem = ApplyControlLine(line, settings, memory); !problem.empty())
            log << "plc2modbus: not applied: '" << line << "': " << problem << '\n' << std::flush;
    };

    if (settings.rtu) {
        const SerialTarget& serial = *settings.rtu;
        modbus_t* ctx = modbus_new_rtu(serial.device.c_str(), serial.baud, serial.parity,
                                       serial.dataBits, serial.stopBits);
        if (!ctx) return CannotListen(settings, errno, log);
        modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
        const int unit = settings.unit.value_or(1);
        modbus_set_slave(ctx, unit);
        if (modbus_connect(ctx) == -1) {
            log << "plc2modbus: cannot open " << serial.device << ": " << modbus_strerror(errno)
                << '\n';
            modbus_free(ctx);
            return 1;
        }
        log << "listening on " << serial.device << " (Modbus RTU, unit " << unit << ")\n"
            << std::flush;
        std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        for (;;) {
            pollfd fds[3] = {{stop.fd(), POLLIN, 0},
                             {modbus_get_socket(ctx), POLLIN, 0},
                             {control.fd(), POLLIN, 0}};
            if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents) {
                stop.take();
                break;
            }
            if (fds[2].revents) control.read(applyControl);
            if (!fds[1].revents) continue;
            const int length = modbus_receive(ctx, request);
            if (length <= 0) {  // another unit's request (0), or a broken frame
                if (length < 0) modbus_flush(ctx);
                continue;
            }
            // The unit id first, the CRC (checked by libmodbus) last.
            const RequestCheck check = CheckRequest(
                std::span<const std::uint8_t>(request + 1, static_cast<std::size_t>(length) - 3));
            if (check.verdict == Verdict::Serve) {
                modbus_reply(ctx, request, length, memory.mapping());
            } else if (check.verdict == Verdict::Exception) {
                modbus_reply_exception(ctx, request, static_cast<unsigned>(check.exception));
            }
            if (!settings.quiet && check.verdict != Verdict::Drop)
                log << DescribeRequest("rtu", unit, check) << '\n' << std::flush;
        }
        modbus_close(ctx);
        modbus_free(ctx);
        return 0;
    }

    modbus_t* listener =
        modbus_new_tcp_pi(settings.listen.host.c_str(), settings.listen.port.c_str());
    if (!listener) return CannotListen(settings, errno, log);
    const int listenFd = modbus_tcp_pi_listen(listener, 64);
    if (listenFd < 0) {
        const int error = errno;
        modbus_free(listener);
        return CannotListen(settings, error, log);
    }
    fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    log << "listening on " << ListeningName(listenFd) << '\n' << std::flush;

    TcpResponder responder(memory, settings, log);
    std::list<Client> clients;
    const auto closeClient = [&](std::list<Client>::iterator client) {
        close(client->fd);
        return clients.erase(client);
    };
    for (;;) {
        std::vector<pollfd> fds{
            {stop.fd(), POLLIN, 0}, {listenFd, POLLIN, 0}, {control.fd(), POLLIN, 0}};
        for (const Client& client : clients) fds.push_back({client.fd, POLLIN, 0});
        // Wake in time for the first client that falls idle.
        int waitMs = -1;
        for (const Client& client : clients) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                client.lastHeard + settings.idleTimeout - Clock::now());
            const int ms = static_cast<int>(std::max<long long>(0, left.count())) + 1;
            waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
        }
        if (poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            stop.take();
            break;
        }
        if (fds[2].revents) control.read(applyControl);

        auto client = clients.begin();
        for (std::size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents) {
                std::uint8_t chunk[1024];
                const ssize_t n = recv(client->fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    ++client;
                    continue;
                }
                if (n <= 0 || !responder.receive(
                                  client->fd, client->pending,
                                  std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)),
                                  client->peer)) {
                    client = closeClient(client);
                    continue;
                }
                client->lastHeard = Clock::now();
            }
            if (Clock::now() - client->lastHeard >= settings.idleTimeout) {
                if (!settings.quiet) log << client->peer << " idle, closed\n" << std::flush;
                client = closeClient(client);
                continue;
            }
            ++client;
        }

        if (fds[1].revents) {
            for (;;) {
                sockaddr_storage address{};
                socklen_t length = sizeof address;
                const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                       SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                if (clients.size() >= settings.maxClients) {
                    if (!settings.quiet)
                        log << PeerName(address) << " refused: " << settings.maxClients
                            << " clients are connected\n"
                            << std::flush;
                    close(fd);
                    continue;
                }
                clients.push_back({fd, PeerName(address), {}, Clock::now()});
            }
        }
    }
    while (!clients.empty()) closeClient(clients.begin());
    close(listenFd);
    modbus_free(listener);
    return 0;
}

}  // namespace plcmodbus::modbus
