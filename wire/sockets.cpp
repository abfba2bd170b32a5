#include "wire/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

namespace plcmodbus::modbus {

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
    return static_cast<int>(s);
}
int LastError() { return WSAGetLastError(); }
bool Interrupted(int error) { return error == WSAEINTR; }
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool OutOfDescriptors(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }
std::optional<DescriptorRoom> DescriptorsLeft() { return std::nullopt; }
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
    return fd;
}
int LastError() { return errno; }
bool Interrupted(int error) { return error == EINTR; }
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
const char* ErrorName(int error) { return std::strerror(error); }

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

#endif

}  // namespace plcmodbus::modbus
