#include "module/own_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace plcmodbus::module {

Result<void*> OwnModuleEntry(const std::string& relativePath, const char* entry,
                             const std::string& what) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return Failure{what + ": the program's own path is unknown"};
    std::string path(self, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + relativePath;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return Failure{what + " is not available: " + dlerror()};
    void* address = dlsym(module, entry);
    if (!address) return Failure{what + " is not available: " + path + " is not its module"};
    return address;
}

}  // namespace plcmodbus::module
