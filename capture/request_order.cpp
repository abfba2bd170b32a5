#include "capture/request_order.h"

namespace plcmodbus::capture {

void RequestOrder::add(std::vector<Heard>& finished, std::optional<std::uint64_t> oldestOpen,
                       std::vector<Heard>& ready) {
    for (Heard& h : finished) held_.emplace(h.order, std::move(h));
    finished.clear();
    const auto end = oldestOpen ? held_.lower_bound(*oldestOpen) : held_.end();
    for (auto it = held_.begin(); it != end; ++it) ready.push_back(std::move(it->second));
    held_.erase(held_.begin(), end);
}

}  // namespace plcmodbus::capture
