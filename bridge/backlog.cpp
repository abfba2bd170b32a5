#include "bridge/backlog.h"

#include <chrono>

#include "report/timestamp.h"

namespace plcmodbus::bridge {

Backlog::Backlog(history::ChangeStore& store, int rate, const Clock& clock, Log log,
                 std::function<void(std::size_t, std::uint64_t)> counts)
    : store_(store), rate_(rate), clock_(clock), log_(std::move(log)), counts_(std::move(counts)) {}

Backlog::~Backlog() { stop(); }

void Backlog::told(const std::string& state) {
    {
        std::lock_guard lock(toldMutex_);
        if (state == lastState_) return;
        lastState_ = state;
    }
    log_(state);
}

void Backlog::keep(const std::string& topic, const std::string& payload) {
    const std::uint64_t droppedBefore = store_.dropped();
    const std::string time = report::Timestamp(clock_.wallNow());
    if (const Result<void> kept = store_.add(time, topic, payload); !kept) {
        told("the buffer cannot keep changes: " + kept.error() +
             "; they are lost while the broker is away");
        return;
    }
    if (store_.dropped() != droppedBefore)
        told("the buffer is full (" + std::to_string(store_.limits().maxChanges) + " changes or " +
             std::to_string(store_.limits().maxBytes) + " bytes): the oldest are dropped");
}

void Backlog::commit() {
    if (const Result<void> done = store_.commit(); !done)
        told("the buffer cannot keep changes: " + done.error() +
             "; they are lost while the broker is away");
    count(false);
    if (store_.waiting() > 0) nudge();  // only when there is something to send
}

void Backlog::count(bool now) {
    if (!counts_) return;
    std::lock_guard lock(toldMutex_);
    const std::pair counts{store_.waiting(), store_.dropped()};
    if (counts == counted_) return;
    const auto at = clock_.now();
    if (!now && at - lastCount_ < std::chrono::seconds(1) && counts.first != 0) return;
    lastCount_ = at;
    counted_ = counts;
    counts_(counts.first, counts.second);
}

void Backlog::start(HistorySender& sender) {
    sender_ = &sender;
    if (store_.waiting() > 0)
        log_("the buffer holds " + std::to_string(store_.waiting()) +
             " changes from before: they follow once the broker takes the current values");
    thread_ = std::thread([this] { run(); });
}

void Backlog::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Backlog::nudge() {
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    wake_.notify_all();
}

bool Backlog::forwardBatch(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    const auto batch = store_.oldest(kBatch);
    lock.lock();
    if (!batch) {
        told("the buffer cannot be read: " + batch.error());
        return false;
    }
    if (batch->empty()) return false;
    const unsigned session = sender_->session();
    std::vector<int> ids;
    const auto started = clock_.now();
    for (const history::StoredChange& change : *batch) {
        const int id = sender_->send(change.topic, change.payload);
        if (id == 0) return false;  // the broker went: the batch stays
        ids.push_back(id);
    }
    // Every acknowledgement, on the same connection, or the batch goes again.
    const auto acknowledged = [&] {
        if (stopping_ || sender_->session() != session || !sender_->ready()) return true;
        for (const int id : ids)
            if (!sender_->delivered(id)) return false;
        return true;
    };
    while (!acknowledged() && clock_.now() < started + kAcknowledgeWait)
        clock_.waitUntil(
            wake_, lock,
            std::min(clock_.now() + std::chrono::milliseconds(1), started + kAcknowledgeWait),
            [] { return false; });
    if (stopping_ || sender_->session() != session || !sender_->ready()) return false;
    for (const int id : ids)
        if (!sender_->delivered(id)) return false;
    lock.unlock();
    const Result<void> removed = store_.remove(batch->back().id);
    lock.lock();
    if (!removed) {
        told("the buffer cannot forget what was delivered: " + removed.error());
        return false;
    }
    count(store_.waiting() == 0);
    // The rate: a batch of n takes n / rate seconds at least.
    const auto due = started + std::chrono::microseconds(static_cast<std::int64_t>(batch->size()) *
                                                         1'000'000 / rate_);
    clock_.waitUntil(wake_, lock, due, [this] { return stopping_; });
    return true;
}

void Backlog::run() {
    std::unique_lock lock(mutex_);
    bool sending = false;
    while (!stopping_) {
        if (sender_->ready() && store_.waiting() > 0) {
            if (!sending)
                told("sending " + std::to_string(store_.waiting()) +
                     " stored changes to the broker, " + std::to_string(rate_) + " a second");
            sending = true;
            if (forwardBatch(lock)) continue;
        }
        if (sending && store_.waiting() == 0) {
            told("every stored change is delivered");
            sending = false;
        }
        // Looked at again when nudged, and every second: the broker may have come back.
        clock_.waitUntil(wake_, lock, clock_.now() + std::chrono::seconds(1),
                         [this] { return stopping_ || nudged_; });
        nudged_ = false;
    }
}

}  // namespace plcmodbus::bridge
