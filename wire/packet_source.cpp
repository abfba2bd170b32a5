#include "wire/packet_source.h"

#ifndef _WIN32
#include "module/own_module.h"
#endif

namespace plcmodbus::wire {

namespace {

Result<const PacketSourceProvider*> Provider() {
#ifdef _WIN32
    return Failure{
        "captures are read on Linux only; on Windows, sniff listens to a serial "
        "line (--rtu)"};
#else
    static const auto loaded = module::OwnModuleProvider<PacketSourceProvider>(
        PLC_PCAP_MODULE, "PlcModbusPcapProvider", "Capturing");
    return loaded;
#endif
}

}  // namespace

Result<std::unique_ptr<PacketSource>> OpenCaptureFile(const std::string& path, std::uint16_t port) {
    const auto provider = Provider();
    if (!provider) return Failure{provider.error()};
    return (*provider)->file(path, port);
}

Result<std::unique_ptr<PacketSource>> OpenInterface(const std::string& name, std::uint16_t port) {
    const auto provider = Provider();
    if (!provider) return Failure{provider.error()};
    return (*provider)->interface(name, port);
}

}  // namespace plcmodbus::wire
