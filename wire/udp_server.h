// The simulated PLC or a gateway on Modbus/UDP: each datagram one MBAP request, answered to
// the address it came from. There is no connection: a client retries a request whose answer
// it lost, and a repeat is answered from a short cache, never carried out again.
#pragma once

#include <memory>
#include <string>

#include "wire/answerer.h"
#include "wire/repeat_cache.h"
#include "wire/serve_loop.h"

namespace plcmodbus::wire {

class DatagramServer {
public:
    // Serves on the bound socket `fd`, which it closes at the end.
    DatagramServer(Answerer& answerer, const Waiter& waiter, int fd);
    ~DatagramServer();
    DatagramServer(const DatagramServer&) = delete;
    DatagramServer& operator=(const DatagramServer&) = delete;

    int fd() const { return shared_->fd; }
    // Reads the datagrams that wait (a few at most, so that TCP clients get their turn) and
    // answers each, or hands it to the answerer to answer later.
    void receive();

    // A client of a datagram is named so in logs: no TCP client can have its name.
    static std::string PeerName(const std::string& address) { return "udp://" + address; }

private:
    void take(std::span<const std::uint8_t> datagram, const void* from, int fromLength);

    // What a reply given later needs; it finds the server gone after the loop has ended.
    struct Shared {
        int fd;
        const Waiter& waiter;
        RepeatCache cache;
    };
    Answerer& answerer_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace plcmodbus::wire
