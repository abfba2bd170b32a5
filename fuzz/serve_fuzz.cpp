// Arbitrary bytes as one client's stream to the simulated PLC: the server never crashes,
// never reads or writes outside its memory (the sanitizers watch), and answers every
// whole request before the first one that breaks the connection, with a well-formed
// answer or an exception to the same transaction and function.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "protocol/big_endian.h"
#include "protocol/request.h"
#include "wire/responder.h"
#include "wire/stream.h"
#include "wire/tcp_server.h"

namespace {

using namespace plcmodbus::wire;
namespace protocol = plcmodbus::protocol;

using plcmodbus::protocol::Get16;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

std::vector<std::uint8_t> Drain(int fd) {
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[4096];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
        out.insert(out.end(), chunk, chunk + n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static PlcMemory memory;
    static const ServerSettings settings = [] {
        ServerSettings s;
        s.quiet = true;
        return s;
    }();
    std::ostringstream stream;
    RequestLog log(stream, -1);
    Responder responder(memory, settings, log);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    // The session owns its end of the pair, as the server's owns a client's socket. The
    // first byte's top bit picks the path: the answer written straight onto the socket, or the
    // answer's PDU taken back and framed again, as for every other framing and TLS.
    const bool direct = size == 0 || (data[0] & 0x80) == 0;
    ClientSession session(responder, nullptr, protocol::FrameFormat::Mbap, SocketStream(pair[0]),
                          "fuzz", direct);

    // The requests the stream holds, framed and checked independently of the responder.
    std::vector<std::pair<unsigned, int>> expected;  // transaction id, function
    std::size_t at = 0;
    while (true) {
        const std::span<const std::uint8_t> rest(data + at, size - at);
        const protocol::Frame frame = protocol::NextTcpFrame(rest);
        if (frame.status != protocol::FrameStatus::Complete) break;
        if (protocol::CheckRequest(rest.subspan(protocol::kMbapHeaderLength,
                                                frame.length - protocol::kMbapHeaderLength))
                .verdict == protocol::Verdict::Drop)
            break;
        expected.push_back({static_cast<unsigned>(rest[0]) << 8 | rest[1], rest[7]});
        at += frame.length;
    }

    // The stream arrives in pieces of a size its first byte picks, as TCP may cut it.
    const std::size_t piece = size ? 1 + data[0] % 64 : 1;
    std::vector<std::uint8_t> answers;
    bool open = true;
    for (std::size_t from = 0; open && from < size; from += piece) {
        const std::size_t n = std::min(piece, size - from);
        open = session.receive({data + from, n}).keep;
        const auto got = Drain(pair[1]);
        answers.insert(answers.end(), got.begin(), got.end());
    }
    close(pair[1]);

    std::size_t answered = 0;
    for (std::size_t a = 0; a < answers.size(); ++answered) {
        if (answers.size() - a < 9) Broken("an answer shorter than a header and a function");
        const std::vector<std::uint8_t> head(answers.begin() + a, answers.begin() + a + 8);
        const std::size_t length = Get16(head, 4);
        if (Get16(head, 2) != 0 || a + 6 + length > answers.size()) Broken("a malformed header");
        if (answered >= expected.size()) Broken("an answer to no request");
        if (Get16(head, 0) != expected[answered].first) Broken("another transaction's answer");
        if ((head[7] & 0x7F) != expected[answered].second) Broken("another function's answer");
        a += 6 + length;
    }
    if (answered != expected.size()) Broken("a whole request left unanswered");
    return 0;
}
