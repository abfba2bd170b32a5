#include "wire/responder.h"

#include <modbus.h>

#include <chrono>
#include <new>

#include "protocol/big_endian.h"
#include "protocol/frames.h"
#include "protocol/trace.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

bool IsIdentification(std::span<const std::uint8_t> pdu) {
    return !pdu.empty() && (pdu[0] == 43 || pdu[0] == 17);
}

// Reads exactly `size` bytes from `fd` into `into`, waiting at most a second in all.
bool ReadExactly(int fd, std::uint8_t* into, std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (std::size_t got = 0; got < size;) {
        PollItem ready{fd, kReadable};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || PollItems(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const long n = ReadSome(fd, into + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Responder::Responder(PlcMemory& memory, const ServerSettings& settings, RequestLog& log)
    : memory_(memory), settings_(settings), log_(log), ctx_(modbus_new_tcp_pi("127.0.0.1", "0")) {
    if (!ctx_) throw std::bad_alloc();
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
}

Responder::~Responder() {
    modbus_set_socket(ctx_, -1);  // the clients' sockets are the server's to close
    modbus_free(ctx_);
    if (replies_) {
        CloseDescriptor(replies_->first);
        CloseDescriptor(replies_->second);
    }
}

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

std::optional<std::vector<std::uint8_t>> Responder::served(std::uint8_t unit,
                                                           std::span<const std::uint8_t> pdu) {
    std::vector<std::uint8_t> request{0, 0, 0, 0};
    protocol::Put16(request, static_cast<unsigned>(pdu.size() + 1));
    request.push_back(unit);
    request.insert(request.end(), pdu.begin(), pdu.end());
    // Made at the first request that needs it: plain Modbus TCP never does.
    if (!replies_ && !(replies_ = ConnectedPair())) return std::nullopt;
    modbus_set_socket(ctx_, replies_->second);
    if (modbus_reply(ctx_, request.data(), static_cast<int>(request.size()), memory_.mapping()) < 0)
        return std::nullopt;
    // libmodbus has written the whole answer before it returned.
    std::uint8_t header[protocol::kMbapHeaderLength];
    if (!ReadExactly(replies_->first, header, sizeof header)) return std::nullopt;
    const std::size_t length = protocol::Get16(std::span<const std::uint8_t>(header), 4);
    if (length < 2) return std::nullopt;
    std::vector<std::uint8_t> answer(length - 1);
    if (!ReadExactly(replies_->first, answer.data(), answer.size())) return std::nullopt;
    return answer;
}

std::optional<std::vector<std::uint8_t>> Responder::answer(std::uint8_t unit,
                                                           std::span<const std::uint8_t> pdu,
                                                           bool broadcast,
                                                           const std::string& peer) {
    const Decision decision = decide(unit, pdu, broadcast);
    if (decision.check.verdict == protocol::Verdict::Drop && !decision.own) return std::nullopt;
    logRequest(peer, unit, pdu, decision, broadcast);
    std::vector<std::uint8_t> answer;
    if (decision.own) {
        answer = decision.own->exception == protocol::ExceptionCode::None
                     ? decision.own->pdu
                     : protocol::ExceptionPdu(pdu[0], decision.own->exception);
    } else if (decision.check.verdict == protocol::Verdict::Serve) {
        auto reply = served(unit, pdu);  // a broadcast is carried out all the same
        if (!reply) return std::nullopt;
        answer = std::move(*reply);
    } else {
        answer = protocol::ExceptionPdu(pdu[0], decision.check.exception);
    }
    if (broadcast) answer.clear();
    return answer;
}

bool Responder::answerOnSocket(int fd, std::span<const std::uint8_t> request,
                               const std::string& peer) {
    const std::uint8_t unit = request[protocol::kMbapHeaderLength - 1];
    const auto pdu = request.subspan(protocol::kMbapHeaderLength);
    const Decision decision = decide(unit, pdu, false);
    if (decision.check.verdict == protocol::Verdict::Drop && !decision.own) return false;
    logRequest(peer, unit, pdu, decision, false);
    modbus_set_socket(ctx_, fd);
    if (decision.own) {
        const auto own = decision.own->exception == protocol::ExceptionCode::None
                             ? decision.own->pdu
                             : protocol::ExceptionPdu(pdu[0], decision.own->exception);
        const auto frame = protocol::EncodeFrame(
            protocol::FrameFormat::Mbap,
            {static_cast<std::uint16_t>(protocol::Get16(request, 0)), unit, own});
        return SendSome(fd, frame.data(), frame.size()) == static_cast<long>(frame.size());
    }
    const int sent = decision.check.verdict == protocol::Verdict::Serve
                         ? modbus_reply(ctx_, request.data(), static_cast<int>(request.size()),
                                        memory_.mapping())
                         : modbus_reply_exception(ctx_, request.data(),
                                                  static_cast<unsigned>(decision.check.exception));
    return sent >= 0;
}

}  // namespace plcmodbus::wire
