#include "wire/responder.h"

#include "protocol/big_endian.h"
#include "protocol/frames.h"
#include "protocol/serve.h"
#include "protocol/trace.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

bool IsIdentification(std::span<const std::uint8_t> pdu) {
    return !pdu.empty() && (pdu[0] == 43 || pdu[0] == 17);
}

}  // namespace

Responder::Responder(PlcMemory& memory, const ServerSettings& settings, RequestLog& log)
    : memory_(memory), settings_(settings), log_(log) {}

Responder::Decision Responder::decide(std::uint8_t unit, std::span<const std::uint8_t> pdu,
                                      bool broadcast) const {
    Decision decision{protocol::CheckRequest(pdu), std::nullopt};
    protocol::RequestCheck& check = decision.check;
    if (check.verdict == protocol::Verdict::Drop) return decision;
    if (!broadcast && settings_.unit && unit != *settings_.unit) {
        check.verdict = protocol::Verdict::Exception;
        check.exception = protocol::ExceptionCode::GatewayTargetFailed;
        return decision;
    }
    if (settings_.identity && IsIdentification(pdu)) {
        decision.own = pdu[0] == 43 ? protocol::AnswerIdentification(pdu, *settings_.identity)
                                    : protocol::AnswerReportServerId(*settings_.identity);
    }
    return decision;
}

void Responder::logRequest(const std::string& peer, std::uint8_t unit,
                           std::span<const std::uint8_t> pdu, const Decision& decision,
                           bool broadcast) const {
    if (settings_.quiet) return;
    std::string line;
    if (decision.own) {
        line = peer + " " + protocol::RequestMeaning({0, unit, {pdu.begin(), pdu.end()}});
        if (decision.own->exception != protocol::ExceptionCode::None)
            line += " -> " + protocol::ExceptionText(decision.own->exception);
    } else {
        line = protocol::DescribeRequest(peer, unit, decision.check);
    }
    if (broadcast) line += " (broadcast: not answered)";
    log_.line(line);
}

std::optional<std::vector<std::uint8_t>> Responder::respond(std::span<const std::uint8_t> pdu,
                                                            const Decision& decision) {
    if (decision.own)
        return decision.own->exception == protocol::ExceptionCode::None
                   ? decision.own->pdu
                   : protocol::ExceptionPdu(pdu[0], decision.own->exception);
    if (decision.check.verdict == protocol::Verdict::Serve)
        return protocol::Serve(pdu, memory_.tables());  // a broadcast is carried out all the same
    return protocol::ExceptionPdu(pdu[0], decision.check.exception);
}

std::optional<std::vector<std::uint8_t>> Responder::answer(std::uint8_t unit,
                                                           std::span<const std::uint8_t> pdu,
                                                           bool broadcast,
                                                           const std::string& peer) {
    const Decision decision = decide(unit, pdu, broadcast);
    if (decision.check.verdict == protocol::Verdict::Drop && !decision.own) return std::nullopt;
    logRequest(peer, unit, pdu, decision, broadcast);
    auto answer = respond(pdu, decision);
    if (answer && broadcast) answer->clear();
    return answer;
}

bool Responder::answerOnSocket(int fd, std::span<const std::uint8_t> request,
                               const std::string& peer) {
    const std::uint8_t unit = request[protocol::kMbapHeaderLength - 1];
    const auto pdu = request.subspan(protocol::kMbapHeaderLength);
    const Decision decision = decide(unit, pdu, false);
    if (decision.check.verdict == protocol::Verdict::Drop && !decision.own) return false;
    logRequest(peer, unit, pdu, decision, false);
    const auto answer = respond(pdu, decision);
    if (!answer) return false;
    const auto frame = protocol::EncodeFrame(
        protocol::FrameFormat::Mbap,
        {static_cast<std::uint16_t>(protocol::Get16(request, 0)), unit, *answer});
    for (std::size_t sent = 0; sent < frame.size();) {
        const long n = SendSome(fd, frame.data() + sent, frame.size() - sent);
        if (n <= 0) return false;  // a client that does not take its answers goes
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace plcmodbus::wire
