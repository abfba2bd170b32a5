#include "wire/tls.h"

#ifndef _WIN32
#include "module/own_module.h"
#endif

namespace plcmodbus::wire {

namespace {

#ifdef _WIN32

Result<const TlsProvider*> Provider() { return PlcModbusTlsProvider(); }

#else

Result<const TlsProvider*> Provider() {
    static const auto loaded =
        module::OwnModuleProvider<TlsProvider>(PLC_TLS_MODULE, "PlcModbusTlsProvider", "TLS");
    return loaded;
}

#endif

}  // namespace

Result<std::unique_ptr<Stream>> ConnectTls(const std::string& host, const std::string& port,
                                           const TlsFiles& files,
                                           std::chrono::milliseconds timeout) {
    const Result<const TlsProvider*> provider = Provider();
    if (!provider) return Failure{provider.error()};
    return (*provider)->connect(host, port, files, timeout);
}

Result<void> CheckTlsFiles(const TlsFiles& files) {
    if (files.ca.empty() && files.cert.empty()) return {};
    const Result<const TlsProvider*> provider = Provider();
    if (!provider) return {};  // said when it is used, as a device not reached
    return (*provider)->check(files);
}

Result<void> PrepareTlsServer(void* sslContext, const TlsFiles& files) {
    const Result<const TlsProvider*> provider = Provider();
    if (!provider) return Failure{provider.error()};
    return (*provider)->prepare(sslContext, files);
}

Result<std::unique_ptr<TlsServer>> TlsServer::Make(const TlsFiles& files) {
    const Result<const TlsProvider*> provider = Provider();
    if (!provider) return Failure{provider.error()};
    return (*provider)->server(files);
}

}  // namespace plcmodbus::wire
