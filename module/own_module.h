// The program's own modules: libraries it loads only for the commands that need them
// (OpenSSL for TLS, libpcap for captures), so that every other command starts without
// them. A module is found beside the program, at the same path from bin/ in the build tree
// as in the package, never by a path from the environment. Linux only.
#pragma once

#include <string>

#include "convert/result.h"

namespace plcmodbus::module {

// The address of `entry` in the module at `relativePath` from the program's folder,
// loaded once and kept for the rest of the run; a failure says why, naming `what`.
Result<void*> OwnModuleEntry(const std::string& relativePath, const char* entry,
                             const std::string& what);

// What the module's one symbol `entry`, a function without arguments, gives: its provider.
// Call it once (keep the result in a static): the module stays loaded.
template <typename Provider>
Result<const Provider*> OwnModuleProvider(const std::string& relativePath, const char* entry,
                                          const std::string& what) {
    const Result<void*> address = OwnModuleEntry(relativePath, entry, what);
    if (!address) return Failure{address.error()};
    using Entry = const Provider* (*)();
    return reinterpret_cast<Entry>(*address)();
}

}  // namespace plcmodbus::module
