#include "wire/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

namespace plcmodbus::wire {

#ifdef _WIN32

int PollItems(PollItem* items, std::size_t count, int timeoutMs) {
    // WSAPoll takes sockets only, and no empty set: the items left out are left out here.
    std::vector<WSAPOLLFD> polled;
    std::vector<std::size_t> from;
    for (std::size_t i = 0; i < count; ++i) {
        items[i].revents = 0;
        if (items[i].fd < 0) continue;
        const short events = static_cast<short>((items[i].events & kReadable ? POLLRDNORM : 0) |
                                                (items[i].events & kWritable ? POLLWRNORM : 0));
        polled.push_back({static_cast<SOCKET>(items[i].fd), events, 0});
        from.push_back(i);
    }
    if (polled.empty()) {
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    const int ready = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
    for (std::size_t k = 0; ready > 0 && k < polled.size(); ++k) {
        const short got = polled[k].revents;
        items[from[k]].revents = static_cast<short>(
            (got & (POLLRDNORM | POLLHUP) ? kReadable : 0) | (got & POLLWRNORM ? kWritable : 0) |
            (got & (POLLERR | POLLHUP | POLLNVAL) ? kBroken : 0));
    }
    return ready;
}

long ReadSome(int fd, void* buffer, std::size_t size) {
    return recv(static_cast<SOCKET>(fd), static_cast<char*>(buffer), static_cast<int>(size), 0);
}
long SendSome(int fd, const void* buffer, std::size_t size) {
    return send(static_cast<SOCKET>(fd), static_cast<const char*>(buffer), static_cast<int>(size),
                0);
}
void CloseDescriptor(int fd) { closesocket(static_cast<SOCKET>(fd)); }
void MakeNonBlocking(int fd) {
    u_long on = 1;
    ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
}
int AcceptNonBlocking(int listenFd, void* address, int* length) {
    const SOCKET s = accept(static_cast<SOCKET>(listenFd), static_cast<sockaddr*>(address), length);
    if (s == INVALID_SOCKET) return -1;
    MakeNonBlocking(static_cast<int>(s));
    const int noDelay = 1;  // an answer never waits for the ACK of the one before
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    return static_cast<int>(s);
}
int LastError() { return WSAGetLastError(); }
bool Interrupted(int error) { return error == WSAEINTR; }
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool OutOfDescriptors(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }
std::optional<DescriptorRoom> DescriptorsLeft() { return std::nullopt; }

namespace {

// The Winsock errors a Modbus connection meets, and the errno each stands for.
constexpr std::pair<int, int> kWinsockErrnos[] = {
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEACCES, EACCES},
    {WSAECONNRESET, ECONNRESET},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAENOTCONN, ENOTCONN},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEINTR, EINTR},
    {WSAEMFILE, EMFILE},
    {WSAENOBUFS, ENOBUFS},
    {WSAEINVAL, EINVAL},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAHOST_NOT_FOUND, EHOSTUNREACH},
};

// Linux's words for the errno values msvcrt's strerror does not know.
constexpr std::pair<int, const char*> kSocketWords[] = {
    {ECONNREFUSED, "Connection refused"},
    {ETIMEDOUT, "Connection timed out"},
    {EADDRINUSE, "Address already in use"},
    {ECONNRESET, "Connection reset by peer"},
    {ECONNABORTED, "Software caused connection abort"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {EHOSTUNREACH, "No route to host"},
    {ENETUNREACH, "Network is unreachable"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {ENETDOWN, "Network is down"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
    {ENOBUFS, "No buffer space available"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
};

}  // namespace

void ClearSocketError() {
    errno = 0;
    WSASetLastError(0);
}

int SocketError() {
    // What libmodbus sets itself (a timeout, its own codes) is in errno; what the socket
    // calls under it fail with is Winsock's.
    const int error = errno;
    const int winsock = WSAGetLastError();
    if (error != 0 || winsock == 0) return error;
    for (const auto& [code, mapped] : kWinsockErrnos) {
        if (code == winsock) return mapped;
    }
    return winsock;
}

namespace {

// One address connected within `timeout`, non-blocking, with TCP_NODELAY; or -1 and `error`.
int ConnectAddress(const addrinfo& a, std::chrono::milliseconds timeout, int& error) {
    const SOCKET s = socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) return -1;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    int result = ::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen));
    if (result != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        // Winsock tells a refusal among the exceptions, never as writable.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{static_cast<long>(timeout.count() / 1000),
                   static_cast<long>(timeout.count() % 1000 * 1000)};
        const int ready = select(0, nullptr, &writable, &failed, &tv);
        if (ready == 0) {
            WSASetLastError(WSAETIMEDOUT);
        } else if (ready > 0 && FD_ISSET(s, &failed)) {
            int why = 0;
            int length = sizeof why;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&why), &length);
            WSASetLastError(why ? why : WSAECONNREFUSED);
        } else if (ready > 0) {
            result = 0;
        }
    }
    if (result == 0) return static_cast<int>(s);
    errno = 0;
    error = SocketError();
    closesocket(s);
    return -1;
}

}  // namespace

std::string ErrnoText(int error) {
    for (const auto& [code, words] : kSocketWords) {
        if (code == error) return words;
    }
    // A Winsock code without an errno: its own words.
    if (error >= WSABASEERR) return ErrorName(error);
    return std::strerror(error);
}
const char* ErrorName(int error) {
    static thread_local char text[256];
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    text[std::strcspn(text, "\r\n")] = '\0';
    return text;
}

std::optional<std::pair<int, int>> ConnectedPair() {
    StartSockets();
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    SOCKET first = INVALID_SOCKET, second = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        second = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (second != INVALID_SOCKET &&
            connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            first = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    if (first == INVALID_SOCKET) {
        if (second != INVALID_SOCKET) closesocket(second);
        return std::nullopt;
    }
    return std::pair{static_cast<int>(first), static_cast<int>(second)};
}

void StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

#else

int PollItems(PollItem* items, std::size_t count, int timeoutMs) {
    // The server polls once a request: its few descriptors need no allocation.
    pollfd few[16];
    std::vector<pollfd> many(count > std::size(few) ? count : 0);
    pollfd* polled = many.empty() ? few : many.data();
    for (std::size_t i = 0; i < count; ++i) {
        polled[i] = {items[i].fd,
                     static_cast<short>((items[i].events & kReadable ? POLLIN : 0) |
                                        (items[i].events & kWritable ? POLLOUT : 0)),
                     0};
    }
    const int ready = poll(polled, count, timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        const short got = ready > 0 ? polled[i].revents : 0;
        items[i].revents =
            static_cast<short>((got & POLLIN ? kReadable : 0) | (got & POLLOUT ? kWritable : 0) |
                               (got & (POLLERR | POLLHUP | POLLNVAL) ? kBroken : 0));
    }
    return ready;
}

long ReadSome(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long SendSome(int fd, const void* buffer, std::size_t size) {
    return ::send(fd, buffer, size, MSG_NOSIGNAL);
}
void CloseDescriptor(int fd) { ::close(fd); }
void MakeNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
int AcceptNonBlocking(int listenFd, void* address, int* length) {
    socklen_t size = static_cast<socklen_t>(*length);
    const int fd =
        accept4(listenFd, static_cast<sockaddr*>(address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    *length = static_cast<int>(size);
    // An answer never waits for the ACK of what went before it (a TLS session ticket).
    const int noDelay = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return fd;
}
int LastError() { return errno; }
bool Interrupted(int error) { return error == EINTR; }
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
const char* ErrorName(int error) { return std::strerror(error); }

void ClearSocketError() { errno = 0; }
int SocketError() { return errno; }
std::string ErrnoText(int error) { return std::strerror(error); }

std::optional<DescriptorRoom> DescriptorsLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // The lowest free descriptor: those below it are open, as they are at the start.
    const int lowest = fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (lowest < 0) return DescriptorRoom{0, static_cast<std::size_t>(limit.rlim_cur)};
    ::close(lowest);
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    const auto used = static_cast<std::size_t>(lowest);
    return DescriptorRoom{cap > used ? cap - used : 0, cap};
}

std::optional<std::pair<int, int>> ConnectedPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    return std::pair{fds[0], fds[1]};
}

void StartSockets() {}

namespace {

// One address connected within `timeout`, non-blocking, with TCP_NODELAY; or -1 and `error`.
int ConnectAddress(const addrinfo& a, std::chrono::milliseconds timeout, int& error) {
    const int s = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (s < 0) return -1;
    const int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    int result = ::connect(s, a.ai_addr, a.ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd wait{s, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&wait, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        int why = ETIMEDOUT;
        socklen_t length = sizeof why;
        if (ready > 0) getsockopt(s, SOL_SOCKET, SO_ERROR, &why, &length);
        result = why == 0 ? 0 : -1;
        errno = why;
    }
    if (result == 0) return s;
    error = errno;
    ::close(s);
    return -1;
}

}  // namespace

#endif

std::string ConnectErrorText(int error) {
    // libmodbus leaves a connect that timed out with EINPROGRESS, "Operation now in progress".
    if (error == ETIMEDOUT || error == EINPROGRESS || error == EWOULDBLOCK)
        return "device not reached (timeout)";
    return ErrnoText(error);
}

namespace {

int ListenOn(const std::string& host, const std::string& port, int& error, bool datagrams) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = datagrams ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    ClearSocketError();
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0 ||
        !found) {
        error = EADDRNOTAVAIL;
        return -1;
    }
    int listening = -1;
    error = EADDRNOTAVAIL;
    for (const addrinfo* a = found; a && listening < 0; a = a->ai_next) {
        const int fd = static_cast<int>(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (fd < 0) continue;
#ifndef _WIN32
        // A server started again at once takes its port back from the connections it left.
        // Not on UDP, where it would let a second server share the port unnoticed.
        const int reuse = 1;
        if (!datagrams) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
        ClearSocketError();
        if (bind(fd, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 &&
            (datagrams || listen(fd, 64) == 0)) {
            listening = fd;
        } else {
            error = SocketError();
            CloseDescriptor(fd);
        }
    }
    freeaddrinfo(found);
    if (listening >= 0 && datagrams) MakeNonBlocking(listening);
    return listening;
}

}  // namespace

int ListenTcp(const std::string& host, const std::string& port, int& error) {
    return ListenOn(host, port, error, false);
}

int ListenUdp(const std::string& host, const std::string& port, int& error) {
    return ListenOn(host, port, error, true);
}

long ReceiveFrom(int fd, void* buffer, std::size_t size, void* address, int* length) {
#ifdef _WIN32
    return recvfrom(static_cast<SOCKET>(fd), static_cast<char*>(buffer), static_cast<int>(size), 0,
                    static_cast<sockaddr*>(address), length);
#else
    socklen_t got = static_cast<socklen_t>(*length);
    const long n = recvfrom(fd, buffer, size, 0, static_cast<sockaddr*>(address), &got);
    *length = static_cast<int>(got);
    return n;
#endif
}

long SendTo(int fd, const void* buffer, std::size_t size, const void* address, int length) {
#ifdef _WIN32
    return sendto(static_cast<SOCKET>(fd), static_cast<const char*>(buffer), static_cast<int>(size),
                  0, static_cast<const sockaddr*>(address), length);
#else
    return sendto(fd, buffer, size, MSG_NOSIGNAL, static_cast<const sockaddr*>(address),
                  static_cast<socklen_t>(length));
#endif
}

std::string AddressName(const void* address) {
    const auto& storage = *static_cast<const sockaddr_storage*>(address);
    char host[INET6_ADDRSTRLEN] = "?";
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

std::string BoundName(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return AddressName(&address);
}

std::string LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
    const unsigned port = address.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
                              : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return std::to_string(port);
}

int ConnectTcp(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
               int& error) {
    return ConnectSocket(host, port, timeout, error, false);
}

int ConnectUdp(const std::string& host, const std::string& port, int& error) {
    return ConnectSocket(host, port, std::chrono::milliseconds(0), error, true);
}

int ConnectSocket(const std::string& host, const std::string& port,
                  std::chrono::milliseconds timeout, int& error, bool datagrams) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = datagrams ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        error = EHOSTUNREACH;
        return -1;
    }
    error = ECONNREFUSED;
    int connected = -1;
    for (const addrinfo* a = found; a && connected < 0; a = a->ai_next)
        connected = ConnectAddress(*a, timeout, error);
    freeaddrinfo(found);
    return connected;
}

}  // namespace plcmodbus::wire
