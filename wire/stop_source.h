// What ends a long-running loop (the server's, a wait for an answer): a descriptor that
// turns readable when the program is to stop. What stops the program is its own business
// (signals on POSIX, a console's control events elsewhere); it implements this.
#pragma once

namespace plcmodbus::wire {

class StopSource {
public:
    virtual ~StopSource() = default;
    // Readable when a stop has come; take() it then.
    virtual int fd() const = 0;
    virtual void take() const = 0;
};

}  // namespace plcmodbus::wire
