#include "wire/repeat_cache.h"

#include <algorithm>

namespace plcmodbus::wire {

RepeatCache::Key RepeatCache::KeyOf(const std::string& peer,
                                    std::span<const std::uint8_t> request) {
    const auto id = request.size() >= 2 ? static_cast<std::uint16_t>(request[0] << 8 | request[1])
                                        : std::uint16_t{0};
    return {peer, id};
}

void RepeatCache::prune(Clock::time_point now) {
    // Expired answers go first; when the cache is full, the oldest answer makes room.
    while (!byAge_.empty()) {
        const auto& [at, key] = byAge_.front();
        const auto it = entries_.find(key);
        const bool current = it != entries_.end() && it->second.answered && it->second.since == at;
        if (current && now - at < kHeldFor && entries_.size() < kMostHeld) break;
        if (current) entries_.erase(it);
        byAge_.pop_front();
    }
}

RepeatCache::Lookup RepeatCache::take(const std::string& peer,
                                      std::span<const std::uint8_t> request,
                                      Clock::time_point now) {
    prune(now);
    const Key key = KeyOf(peer, request);
    if (const auto it = entries_.find(key); it != entries_.end()) {
        Entry& entry = it->second;
        if (std::ranges::equal(entry.request, request))
            return entry.answered ? Lookup{Seen::Answered, entry.answer}
                                  : Lookup{Seen::Waiting, {}};
        entries_.erase(it);
    }
    if (entries_.size() >= kMostHeld) return {Seen::Full, {}};
    entries_.emplace(key, Entry{{request.begin(), request.end()}, false, {}, now});
    return {Seen::New, {}};
}

void RepeatCache::answered(const std::string& peer, std::span<const std::uint8_t> request,
                           std::vector<std::uint8_t> answer, Clock::time_point now) {
    const Key key = KeyOf(peer, request);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !std::ranges::equal(it->second.request, request)) return;
    it->second.answered = true;
    it->second.answer = std::move(answer);
    it->second.since = now;
    byAge_.emplace_back(now, key);
    prune(now);
}

}  // namespace plcmodbus::wire
