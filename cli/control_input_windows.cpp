#include "cli/control_input.h"

#include <io.h>

#include <thread>

#include "wire/sockets.h"

namespace plcmodbus::cli {

int ControlInputSocket(int fd) {
    const auto pair = wire::ConnectedPair();
    if (!pair) return -1;
    // Detached: it reads until standard input ends, or the process does.
    std::thread([fd, to = pair->second] {
        char chunk[4096];
        for (int n; (n = _read(fd, chunk, sizeof chunk)) > 0;) {
            for (int sent = 0; sent < n;) {
                const long m = wire::SendSome(to, chunk + sent, static_cast<std::size_t>(n - sent));
                if (m <= 0) return;
                sent += static_cast<int>(m);
            }
        }
        wire::CloseDescriptor(to);
    }).detach();
    return pair->first;
}

}  // namespace plcmodbus::cli
