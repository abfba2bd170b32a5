#include "modbus/link.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "modbus/pdu.h"

namespace plcmodbus::modbus {

namespace {

constexpr int kSupportedBauds[] = {1200,  2400,  4800,   9600,   19200,
                                   38400, 57600, 115200, 230400, 460800};

// libmodbus 3.1.6 sends every raw request with transaction id 0. An answer with another id
// is not this request's; a late answer to an earlier one cannot arrive either, because the
// connection is dropped after every timeout and every malformed answer.
constexpr std::uint16_t kRawTransactionId = 0;

// A host name never holds a '/', a device path always does (/dev/ttyUSB0, or a link to a
// pseudo-terminal); COM3 is a serial port on Windows.
bool IsSerialDevice(std::string_view text) {
    if (text.find('/') != std::string_view::npos) return true;
    if (text.size() < 4 || !(text.starts_with("COM") || text.starts_with("com"))) return false;
    return text.substr(3).find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsPort(std::string_view port) {
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::stoi(std::string(port)) <= 65535;
}

std::string ErrorText(int error) { return modbus_strerror(error); }

bool IsConnectionError(int error) {
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == EBADF ||
           error == ECONNREFUSED;
}

}  // namespace

bool IsSupportedBaud(int baud) {
    return std::find(std::begin(kSupportedBauds), std::end(kSupportedBauds), baud) !=
           std::end(kSupportedBauds);
}

std::optional<Target> ParseTarget(std::string_view text, const SerialTarget& serial) {
    if (text.empty()) return std::nullopt;
    if (IsSerialDevice(text)) {
        SerialTarget target = serial;
        target.device = std::string(text);
        return target;
    }
    TcpTarget tcp;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        tcp.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':' || !IsPort(rest.substr(1))) return std::nullopt;
            tcp.port = std::string(rest.substr(1));
        }
        return tcp;
    }
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        tcp.host = std::string(text);  // a bare IPv6 address: no port
        return tcp;
    }
    tcp.host = std::string(text.substr(0, colon));
    if (tcp.host.empty()) return std::nullopt;
    if (colon != std::string_view::npos) {
        if (!IsPort(text.substr(colon + 1))) return std::nullopt;
        tcp.port = std::string(text.substr(colon + 1));
    }
    return tcp;
}

std::string Describe(const Target& target) {
    if (const auto* tcp = std::get_if<TcpTarget>(&target)) {
        const bool v6 = tcp->host.find(':') != std::string::npos;
        return (v6 ? "[" + tcp->host + "]" : tcp->host) + ":" + tcp->port;
    }
    return std::get<SerialTarget>(target).device;
}

Link::Link(const Target& target, int unit, std::chrono::milliseconds timeout)
    : target_(target), unit_(unit), timeout_(timeout) {}

Link::~Link() { drop(); }

Link::Link(Link&& other) noexcept
    : target_(std::move(other.target_)),
      unit_(other.unit_),
      timeout_(other.timeout_),
      ctx_(other.ctx_),
      connected_(other.connected_),
      answeredAny_(other.answeredAny_),
      requestsSent_(other.requestsSent_) {
    other.ctx_ = nullptr;
    other.connected_ = false;
}

void Link::drop() {
    if (!ctx_) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
    connected_ = false;
}

std::string Link::connect() {
    if (connected_) return {};
    drop();
    if (const auto* tcp = std::get_if<TcpTarget>(&target_)) {
        // modbus_new_tcp takes dotted IPv4 only; the _pi variant resolves names and IPv6.
        ctx_ = modbus_new_tcp_pi(tcp->host.c_str(), tcp->port.c_str());
    } else {
        const auto& serial = std::get<SerialTarget>(target_);
        ctx_ = modbus_new_rtu(serial.device.c_str(), serial.baud, serial.parity, serial.dataBits,
                              serial.stopBits);
    }
    if (!ctx_) return ErrorText(errno);
    // libmodbus's own recovery retries forever or sleeps; recovery happens here instead.
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(ctx_, unit_);
    // Set before connecting, which waits as long. The library takes at most 999,999 µs.
    const auto ms = static_cast<std::uint32_t>(timeout_.count());
    modbus_set_response_timeout(ctx_, ms / 1000, (ms % 1000) * 1000);
    modbus_set_byte_timeout(ctx_, ms / 1000, (ms % 1000) * 1000);
    if (modbus_connect(ctx_) == -1) {
        const int error = errno;
        drop();
        return ErrorText(error);
    }
    connected_ = true;
    return {};
}

void Link::recover() {
    if (std::holds_alternative<TcpTarget>(target_)) {
        drop();
        return;
    }
    // An RTU line has no transaction ids: wait out a late answer, then discard it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    modbus_flush(ctx_);
}

Transaction Link::transact(std::span<const std::uint8_t> pdu) {
    for (int attempt = 0;; ++attempt) {
        if (const std::string problem = connect(); !problem.empty())
            return {{}, "not connected: " + problem, 0, false};

        std::uint8_t answer[MODBUS_MAX_ADU_LENGTH];
        int length = -1;
        ++requestsSent_;
        if (modbus_send_raw_request(ctx_, pdu.data(), static_cast<int>(pdu.size())) != -1)
            length = modbus_receive_confirmation(ctx_, answer);
        const int error = errno;

        if (length < 0 && IsConnectionError(error) && attempt == 0) {
            drop();  // the connection broke: once more over a new one
            continue;
        }
        if (length < 0) {
            recover();
            return {{}, error == ETIMEDOUT ? "timeout" : ErrorText(error), 0, false};
        }
        answeredAny_ = true;
        const bool tcp = std::holds_alternative<TcpTarget>(target_);
        const Framing framing{static_cast<std::size_t>(modbus_get_header_length(ctx_)),
                              tcp ? 0u : 2u, tcp ? std::optional(kRawTransactionId) : std::nullopt};
        const Answer checked = CheckAnswer(
            pdu, std::span<const std::uint8_t>(answer, static_cast<std::size_t>(length)), framing);
        if (!checked.problem.empty()) {
            recover();
            return {{}, checked.problem, 0, true};
        }
        if (checked.exception) {
            return {{},
                    "exception " + std::to_string(checked.exception) + ": " +
                        ExceptionName(checked.exception),
                    checked.exception,
                    true};
        }
        return {checked.entities, {}, 0, true};
    }
}

std::vector<TagResult> ReadTags(Link& link, std::span<const Tag> tags,
                                std::span<const ReadRequest> plan, WordOrder order) {
    std::vector<TagResult> results(tags.size());
    std::vector<ReadRequest> pending(plan.begin(), plan.end());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const ReadRequest request = pending[i];
        const Transaction t = link.transact(ReadPdu(link.unit(), request));
        if (!t.answered && !link.answeredAny()) {
            for (TagResult& result : results) {
                if (result.value.empty() && result.error.empty()) result.error = t.error;
            }
            break;
        }
        if (t.exception == 2 && request.tags.size() > 1) {
            const auto parts = Unmerged(request, tags);
            pending.insert(pending.end(), parts.begin(), parts.end());
            continue;
        }
        for (const std::size_t index : request.tags) {
            if (!t.error.empty()) {
                results[index].error = t.error;
            } else {
                results[index].value =
                    FormatValue(tags[index], EntitiesOf(tags[index], request, t.entities), order);
            }
        }
    }
    return results;
}

std::vector<TagResult> WriteItems(Link& link, std::span<const WriteRequest> plan,
                                  std::size_t itemCount) {
    std::vector<TagResult> results(itemCount);
    for (const WriteRequest& request : plan) {
        const Transaction t = link.transact(WritePdu(link.unit(), request));
        if (!t.answered && !link.answeredAny()) {
            for (TagResult& result : results) {
                if (result.error.empty()) result.error = t.error;
            }
            break;
        }
        for (const std::size_t item : request.items) {
            // A 32-bit value written as two single writes fails when either fails.
            if (!t.error.empty() && results[item].error.empty()) results[item].error = t.error;
        }
    }
    return results;
}

}  // namespace plcmodbus::modbus
