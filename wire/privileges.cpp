#include "wire/privileges.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#endif

namespace plcmodbus::wire {

#ifdef _WIN32

Result<std::string> GiveUpRoot() { return std::string(); }

#else

namespace {

// A number from the environment; none when it is missing, not a number or 0 (root).
std::optional<unsigned> IdFrom(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    unsigned id = 0;
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, id).ptr != end || id == 0) return std::nullopt;
    return id;
}

}  // namespace

Result<std::string> GiveUpRoot() {
    if (geteuid() != 0 && getuid() != 0) return std::string();
    auto uid = IdFrom("SUDO_UID");
    auto gid = IdFrom("SUDO_GID");
    if (!uid || !gid) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) return Failure{"cannot give up root: there is no user nobody"};
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const auto failed = [](const char* what) {
        return Failure{std::string("cannot give up root: ") + what + ": " + std::strerror(errno)};
    };
    if (setgroups(0, nullptr) != 0) return failed("setgroups");
    if (setgid(*gid) != 0) return failed("setgid");
    if (setuid(*uid) != 0) return failed("setuid");
    if (setuid(0) == 0) return Failure{"cannot give up root: it could take root back"};
    return "uid " + std::to_string(*uid) + ", gid " + std::to_string(*gid);
}

#endif

}  // namespace plcmodbus::wire
