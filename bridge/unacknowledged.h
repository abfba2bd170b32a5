// Messages sent to the broker and not yet acknowledged, each with the changes it carried as
// they would be kept. What the broker acknowledged is forgotten; what went out on a
// connection that was lost first is kept in the backlog, to be sent again: a change may
// arrive twice, never not at all.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/backlog.h"

namespace plcmodbus::bridge {

class Broker;

class Unacknowledged {
public:
    // Messages remembered; past it the oldest one's changes are kept in the backlog at
    // once, as if its connection had been lost.
    static constexpr std::size_t kMost = 10'000;

    struct Kept {
        std::string topic, payload;  // as the backlog keeps it
    };

    explicit Unacknowledged(Backlog& backlog) : backlog_(backlog) {}
    // Message `id`, sent on connection `session`, carried `changes`.
    void sent(unsigned session, int id, std::vector<Kept> changes);
    void settle(Broker& broker);

private:
    struct Sent {
        unsigned session;
        int id;
        std::vector<Kept> changes;
    };
    void keep(const Sent& sent);

    Backlog& backlog_;
    std::mutex mutex_;
    std::deque<Sent> sent_;
};

}  // namespace plcmodbus::bridge
