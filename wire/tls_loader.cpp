#include "wire/tls.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace plcmodbus::wire {

namespace {

#ifdef _WIN32

Result<const TlsProvider*> Provider() { return PlcModbusTlsProvider(); }

#else

// The module beside the program, where the build and the package both put it: its path
// from the program's folder is PLC_TLS_MODULE. Never a path from the environment.
Result<const TlsProvider*> Load() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return Failure{"TLS: the program's own path is unknown"};
    std::string path(self, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + PLC_TLS_MODULE;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return Failure{std::string("TLS is not available: ") + dlerror()};
    using Entry = const TlsProvider* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "PlcModbusTlsProvider"));
    if (!entry) return Failure{"TLS is not available: " + path + " is no TLS module"};
    return entry();  // the module stays loaded for the rest of the run
}

Result<const TlsProvider*> Provider() {
    static const Result<const TlsProvider*> loaded = Load();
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

Result<std::unique_ptr<TlsServer>> TlsServer::Make(const TlsFiles& files) {
    const Result<const TlsProvider*> provider = Provider();
    if (!provider) return Failure{provider.error()};
    return (*provider)->server(files);
}

}  // namespace plcmodbus::wire
