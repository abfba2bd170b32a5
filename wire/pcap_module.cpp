// The capture module: libpcap behind PacketSourceProvider.
#include <pcap/pcap.h>

#include "wire/packet_source.h"

namespace plcmodbus::wire {

namespace {

class PcapSource : public PacketSource {
public:
    PcapSource(pcap_t* pcap, bool live) : pcap_(pcap), live_(live) {}
    ~PcapSource() override { pcap_close(pcap_); }

    Result<Next> next(CapturedPacket& packet) override {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int got = pcap_next_ex(pcap_, &header, &data);
        if (got == 0) return Next::Nothing;  // live: none within the wait
        if (got == PCAP_ERROR_BREAK) return Next::End;
        if (got < 0) return Failure{std::string("the capture failed: ") + pcap_geterr(pcap_)};
        packet.time =
            std::chrono::seconds(header->ts.tv_sec) + std::chrono::microseconds(header->ts.tv_usec);
        packet.linkType = pcap_datalink(pcap_);
        packet.bytes = {data, header->caplen};
        return Next::Packet;
    }

    int fd() const override { return live_ ? pcap_get_selectable_fd(pcap_) : -1; }

    std::uint64_t dropped() const override {
        pcap_stat stats{};
        if (!live_ || pcap_stats(pcap_, &stats) != 0) return 0;
        return std::uint64_t{stats.ps_drop} + stats.ps_ifdrop;
    }

private:
    pcap_t* pcap_;
    bool live_;
};

// Only TCP and UDP to or from the Modbus port reach the program.
Result<void> Filter(pcap_t* pcap, std::uint16_t port) {
    bpf_program program{};
    const std::string expression = "port " + std::to_string(port) + " and (tcp or udp)";
    if (pcap_compile(pcap, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
        return Failure{std::string("the capture's filter: ") + pcap_geterr(pcap)};
    const int set = pcap_setfilter(pcap, &program);
    pcap_freecode(&program);
    if (set != 0) return Failure{std::string("the capture's filter: ") + pcap_geterr(pcap)};
    return {};
}

Result<std::unique_ptr<PacketSource>> Made(pcap_t* pcap, bool live, std::uint16_t port) {
    if (const Result<void> filtered = Filter(pcap, port); !filtered) {
        pcap_close(pcap);
        return Failure{filtered.error()};
    }
    return std::unique_ptr<PacketSource>(new PcapSource(pcap, live));
}

Result<std::unique_ptr<PacketSource>> File(const std::string& path, std::uint16_t port) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* pcap =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
    if (!pcap) return Failure{"cannot read '" + path + "' as a capture: " + error};
    return Made(pcap, false, port);
}

Result<std::unique_ptr<PacketSource>> Interface(const std::string& name, std::uint16_t port) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* pcap = pcap_create(name.c_str(), error);
    if (!pcap) return Failure{"cannot capture on '" + name + "': " + error};
    pcap_set_snaplen(pcap, 262144);    // loopback carries segments of 64 KB and more
    pcap_set_immediate_mode(pcap, 1);  // each packet as it comes, not a buffer's worth later
    pcap_set_timeout(pcap, 100);
    pcap_set_buffer_size(pcap, kLiveBufferBytes);  // a burst at 100,000 packets/s fits
    const int activated = pcap_activate(pcap);
    if (activated < 0) {
        std::string why = activated == PCAP_ERROR_PERM_DENIED
                              ? "capturing needs root or the capability CAP_NET_RAW"
                              : pcap_geterr(pcap);
        if (activated == PCAP_ERROR_NO_SUCH_DEVICE) why = "there is no such interface";
        pcap_close(pcap);
        return Failure{"cannot capture on '" + name + "': " + why};
    }
    if (pcap_setnonblock(pcap, 1, error) != 0) {
        pcap_close(pcap);
        return Failure{"cannot capture on '" + name + "': " + error};
    }
    return Made(pcap, true, port);
}

constexpr PacketSourceProvider kProvider{File, Interface};

}  // namespace

}  // namespace plcmodbus::wire

extern "C" const plcmodbus::wire::PacketSourceProvider* PlcModbusPcapProvider() {
    return &plcmodbus::wire::kProvider;
}
