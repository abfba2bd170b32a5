// The few calls on sockets and descriptors that POSIX and Windows spell differently, so
// that the link and the server are written once. Descriptors are ints on both, as
// libmodbus has them; on Windows they are sockets only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace plcmodbus::wire {

inline constexpr short kReadable = 0x1, kWritable = 0x4;  // what PollItem::events asks

struct PollItem {
    int fd;  // negative: left out
    short events;
    short revents = 0;  // kReadable, kWritable, or kBroken for an error or a hang-up
};
inline constexpr short kBroken = 0x8;

// Waits until one item is ready or timeoutMs (negative: for ever) passes: the count ready,
// 0 on the timeout, negative on an error (Interrupted() tells a signal).
int PollItems(PollItem* items, std::size_t count, int timeoutMs);

long ReadSome(int fd, void* buffer, std::size_t size);        // read(2), or recv
long SendSome(int fd, const void* buffer, std::size_t size);  // without SIGPIPE
void CloseDescriptor(int fd);
void MakeNonBlocking(int fd);
int AcceptNonBlocking(int listenFd, void* address, int* length);  // a new socket, or -1
// One datagram into `buffer` and its sender into `address` (a sockaddr_storage, `length`
// its size in and the sender's out): its size, or -1 when none waits or on an error.
long ReceiveFrom(int fd, void* buffer, std::size_t size, void* address, int* length);
long SendTo(int fd, const void* buffer, std::size_t size, const void* address, int length);
// A socket address (a sockaddr_storage) as HOST:PORT, or [HOST]:PORT for IPv6.
std::string AddressName(const void* address);
// The address a socket is bound to, the same way.
std::string BoundName(int fd);

int LastError();  // errno, or WSAGetLastError
bool Interrupted(int error);
bool WouldBlock(int error);
bool OutOfDescriptors(int error);  // EMFILE, ENFILE, ENOBUFS, ENOMEM and theirs
const char* ErrorName(int error);  // strerror, for the messages

// How many more descriptors this process may open, and its limit (ulimit -n); nothing where
// sockets are no descriptors of a limited table (Windows).
struct DescriptorRoom {
    std::size_t left, limit;
};
std::optional<DescriptorRoom> DescriptorsLeft();

// Around a libmodbus or socket call: forget the last error first, then read the one it
// failed with as an errno value. Winsock sets WSAGetLastError() and never errno; its
// codes are mapped to errno's, so that one cause is told in the same words everywhere.
void ClearSocketError();
int SocketError();
// An errno value in words: strerror's, and on Windows Linux's words for the socket errors
// that its C library has none for ("Connection refused", "Address already in use").
std::string ErrnoText(int error);
// Why a connection could not be made: a timeout, whichever call noticed it, is
// "device not reached (timeout)"; anything else is ErrnoText's.
std::string ConnectErrorText(int error);

// A socket listening on host:port (a name, IPv4 or IPv6; port 0 for any free one), the
// first of the host's addresses that takes it; or -1 and `error` (an errno value).
int ListenTcp(const std::string& host, const std::string& port, int& error);
// A non-blocking UDP socket bound to host:port the same way.
int ListenUdp(const std::string& host, const std::string& port, int& error);
// The port a socket is bound to, as text; empty when it is none.
std::string LocalPort(int fd);

// A non-blocking TCP socket connected to host:port (a name, IPv4 or IPv6) within
// `timeout`, with TCP_NODELAY, as libmodbus makes one; or -1 and `error` (an errno value).
int ConnectTcp(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
               int& error);
// A non-blocking UDP socket connected to host:port: it sends there and takes only its
// datagrams. Or -1 and `error`.
int ConnectUdp(const std::string& host, const std::string& port, int& error);
int ConnectSocket(const std::string& host, const std::string& port,
                  std::chrono::milliseconds timeout, int& error, bool datagrams);

// Two connected sockets: what is written to `second` is read from `first`. Windows
// polls sockets only, so a stop or a line of standard input arrives through one.
std::optional<std::pair<int, int>> ConnectedPair();

// Winsock's start, once, before any socket call; nothing elsewhere.
void StartSockets();

}  // namespace plcmodbus::wire
