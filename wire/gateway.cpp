#include "wire/gateway.h"

#include "protocol/request.h"
#include "protocol/trace.h"
#include "wire/answerer.h"
#include "wire/plc_memory.h"
#include "wire/serve_loop.h"
#include "wire/tcp_server.h"

namespace plcmodbus::wire {

namespace {

// The names of the variables a request touches, after a space; empty when none.
std::string NamesTouched(const std::vector<NamedEntities>& names,
                         const protocol::RequestCheck& check) {
    const protocol::RequestSummary& s = check.summary;
    std::string touched;
    if (s.count == 0) return touched;
    for (const NamedEntities& n : names) {
        if (n.table != s.table || n.wire >= s.wire + s.count || n.wire + n.count <= s.wire)
            continue;
        touched += (touched.empty() ? " " : ", ") + n.name;
    }
    return touched;
}

class Forwarder : public Answerer {
public:
    Forwarder(Link& device, const GatewaySettings& gateway, const ServerSettings& settings,
              RequestLog& log)
        : device_(device), gateway_(gateway), settings_(settings), log_(log) {}

    std::optional<std::vector<std::uint8_t>> answer(std::uint8_t unit,
                                                    std::span<const std::uint8_t> pdu,
                                                    bool broadcast,
                                                    const std::string& peer) override {
        const protocol::RequestCheck check = protocol::CheckRequest(pdu);
        if (check.verdict == protocol::Verdict::Drop) return std::nullopt;
        const std::uint8_t function = pdu[0];
        // The device's memory is its own: an address outside the PLC's goes on. A function
        // whose answer cannot be framed on every line, or a malformed quantity, does not.
        const bool identification = (function == 43 && pdu.size() == 4 && pdu[1] == 14) ||
                                    (function == 17 && pdu.size() == 1);
        const bool passes = check.verdict == protocol::Verdict::Serve ||
                            check.exception == protocol::ExceptionCode::IllegalDataAddress ||
                            identification;
        std::string line = peer + " " +
                           protocol::RequestMeaning({0, unit, {pdu.begin(), pdu.end()}}) +
                           NamesTouched(gateway_.names, check);
        std::vector<std::uint8_t> answer;
        if (!passes) {
            answer = protocol::ExceptionPdu(function, check.exception);
            line += " -> " + protocol::ExceptionText(check.exception);
        } else if (gateway_.readOnly && check.summary.write) {
            answer = protocol::ExceptionPdu(function, protocol::ExceptionCode::IllegalFunction);
            line += " -> refused: the gateway is read-only";
        } else {
            std::vector<std::uint8_t> request{unit};
            request.insert(request.end(), pdu.begin(), pdu.end());
            const Transaction t = device_.transact(request);
            if (t.answered && (t.error.empty() || t.exception != protocol::ExceptionCode::None)) {
                answer = t.error.empty() ? t.pdu : protocol::ExceptionPdu(function, t.exception);
                line += t.error.empty() ? " -> answered" : " -> " + t.error;
            } else {
                // Silence, or nonsense: the device did not answer this request. Never
                // reached at all: the path to it is not there.
                const auto code = !device_.connected() && !device_.answeredAny()
                                      ? protocol::ExceptionCode::GatewayPathUnavailable
                                      : protocol::ExceptionCode::GatewayTargetFailed;
                answer = protocol::ExceptionPdu(function, code);
                line += " -> " + protocol::ExceptionText(code) + " (" + t.error + ")";
            }
        }
        if (!settings_.quiet) log_.line(line);
        if (broadcast) answer.clear();
        return answer;
    }

private:
    Link& device_;
    const GatewaySettings& gateway_;
    const ServerSettings& settings_;
    RequestLog& log_;
};

}  // namespace

int ServeGateway(const ServerSettings& settings, const GatewaySettings& gateway, Link& device,
                 RequestLog& log, const StopSource& stop) {
    PlcMemory unused;  // the waiter's control lines set none: there is no standard input
    ControlLines control(-1);
    Waiter waiter{stop, control, log, settings, unused};
    Forwarder forwarder(device, gateway, settings, log);
    return ServeTcp(settings, waiter, forwarder);
}

}  // namespace plcmodbus::wire
