// Polls a Modbus TCP server from N clients at once, each reading 100 holding registers
// from 2049 in a loop, and reports the answered polls per second and the latency.
// Usage: poll_clients [--host ADDRESS] PORT CLIENTS SECONDS [--stalled]
// ADDRESS is the server's IPv4 address (default 127.0.0.1, loopback).
// --stalled first connects one more client that sends half a request and then nothing.
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char* argv[]) {
    std::string host = "127.0.0.1";
    if (argc > 2 && std::strcmp(argv[1], "--host") == 0) {
        host = argv[2];
        argv += 2;
        argc -= 2;
    }
    in_addr server{};
    if (argc < 4 || inet_pton(AF_INET, host.c_str(), &server) != 1) {
        std::fprintf(stderr, "usage: poll_clients [--host ADDRESS] PORT CLIENTS SECONDS [--stalled]\n");
        return 2;
    }
    const std::string port = argv[1];
    const int clients = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const bool stalled = argc > 4 && std::strcmp(argv[4], "--stalled") == 0;

    int stall = -1;
    if (stalled) {
        stall = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        address.sin_addr = server;
        if (connect(stall, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
        const std::uint8_t half[] = {0, 1, 0, 0, 0, 6, 1, 3, 8};
        send(stall, half, sizeof half, 0);
    }

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::atomic<long> polls{0}, failures{0};
    std::mutex latenciesLock;
    std::vector<double> latencies;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            modbus_t* ctx = modbus_new_tcp_pi(host.c_str(), port.c_str());
            modbus_set_slave(ctx, 1);
            if (modbus_connect(ctx) != 0) {
                ++failures;
                modbus_free(ctx);
                return;
            }
            std::vector<double> mine;
            std::uint16_t registers[100];
            while (Clock::now() < end) {
                const auto start = Clock::now();
                if (modbus_read_registers(ctx, 2048, 100, registers) == 100) {
                    ++polls;
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                } else {
                    ++failures;
                }
            }
            modbus_close(ctx);
            modbus_free(ctx);
            std::lock_guard lock(latenciesLock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& t : threads) t.join();
    if (stall >= 0) close(stall);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0
                                 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    std::printf(
        "%d clients%s: %.0f polls/s, latency median %.3f ms, p99 %.3f ms, max %.3f ms, %ld "
        "failed\n",
        clients, stalled ? " and a stalled one" : "", polls / seconds, at(0.5), at(0.99), at(1.0),
        failures.load());
    return failures ? 1 : 0;
}
