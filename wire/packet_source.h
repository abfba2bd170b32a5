// Captured packets, as libpcap reads them from a capture file (pcap or pcapng) or from an
// interface, live, with a filter that passes only TCP to or from one port, through a
// kernel buffer of kLiveBufferBytes. libpcap lives
// in a module of its own on Linux, loaded only by the commands that capture; on Windows
// there is none, and opening a source says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "convert/result.h"

namespace plcmodbus::wire {

struct CapturedPacket {
    std::chrono::microseconds time{};     // since 1970
    int linkType = 0;                     // pcap's link-layer type (DLT_EN10MB, ...)
    std::span<const std::uint8_t> bytes;  // valid until the next call
};

class PacketSource {
public:
    enum class Next { Packet, Nothing, End };
    virtual ~PacketSource() = default;
    // The next packet; Nothing when a live source has none yet (wait on fd()), End at the
    // end of a file; a failure when the capture broke.
    virtual Result<Next> next(CapturedPacket& packet) = 0;
    // The descriptor to wait on for a live source; -1 for a file.
    virtual int fd() const = 0;
    // Live: the packets the kernel dropped so far, as its buffer was full.
    virtual std::uint64_t dropped() const { return 0; }
};

inline constexpr int kLiveBufferBytes = 32 * 1024 * 1024;

Result<std::unique_ptr<PacketSource>> OpenCaptureFile(const std::string& path, std::uint16_t port);
Result<std::unique_ptr<PacketSource>> OpenInterface(const std::string& name, std::uint16_t port);

// What the capture module gives: the two entry points above.
struct PacketSourceProvider {
    Result<std::unique_ptr<PacketSource>> (*file)(const std::string& path, std::uint16_t port);
    Result<std::unique_ptr<PacketSource>> (*interface)(const std::string& name, std::uint16_t port);
};

}  // namespace plcmodbus::wire

// The module's one symbol.
extern "C" const plcmodbus::wire::PacketSourceProvider* PlcModbusPcapProvider();
