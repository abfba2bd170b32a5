// The floor for plc2modbus serve: a Modbus TCP server on the same event loop (one thread,
// poll over the listener and every client, non-blocking sockets, a read of up to 1024
// bytes a turn) that answers every read of holding registers with zeros, checking nothing
// and keeping no memory, log or clock. What serve does beyond this is its price.
// Usage: bare_server PORT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Client {
    int fd;
    std::vector<std::uint8_t> pending;
};

// Answers every whole request in `c.pending`; false when the client must go.
bool Answer(Client& c) {
    std::size_t used = 0;
    std::vector<std::uint8_t> out;
    while (c.pending.size() - used >= 8) {
        const std::uint8_t* f = c.pending.data() + used;
        const std::size_t length = static_cast<std::size_t>(f[4] << 8 | f[5]);
        if (length < 2 || length > 254) return false;
        if (c.pending.size() - used < 6 + length) break;
        const unsigned count = length >= 6 ? (f[10] << 8 | f[11]) : 0;
        const unsigned bytes = f[7] == 3 && count <= 125 ? 2 * count : 0;
        const std::uint8_t header[] = {f[0],
                                       f[1],
                                       0,
                                       0,
                                       static_cast<std::uint8_t>((3 + bytes) >> 8),
                                       static_cast<std::uint8_t>(3 + bytes),
                                       f[6],
                                       f[7],
                                       static_cast<std::uint8_t>(bytes)};
        out.insert(out.end(), header, header + sizeof header);
        out.resize(out.size() + bytes);
        used += 6 + length;
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(used));
    return out.empty() ||
           send(c.fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    in_addr host{};
    if (argc < 2 || inet_pton(AF_INET, argc > 2 ? argv[2] : "127.0.0.1", &host) != 1) {
        std::fprintf(stderr, "usage: bare_server PORT [ADDRESS]  (default 127.0.0.1)\n");
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr = host;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0) {
        std::perror("bare_server");
        return 1;
    }
    NonBlocking(listener);
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(1, {listener, POLLIN, 0});
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (!fds[i + 1].revents) continue;
            std::uint8_t chunk[1024];
            const ssize_t n = read(clients[i].fd, chunk, sizeof chunk);
            bool keep = n > 0;
            if (keep) {
                clients[i].pending.insert(clients[i].pending.end(), chunk, chunk + n);
                keep = Answer(clients[i]);
            }
            if (!keep) {
                close(clients[i].fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents) {
            for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) {
                NonBlocking(fd);
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                clients.push_back({fd, {}});
            }
        }
    }
}
