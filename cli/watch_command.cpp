#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "cli/live_commands.h"
#include "cli/reading_quality.h"
#include "cli/stop_signals.h"
#include "history/recording.h"
#include "report/timestamp.h"

namespace plcmodbus::cli {

using report::Column;
using report::RecordWriter;

namespace {

constexpr auto kFirstRetryPause = std::chrono::milliseconds(250);
constexpr auto kLongestRetryPause = std::chrono::milliseconds(5000);

bool LostTheDevice(const std::vector<wire::TagResult>& results, const wire::Link& link) {
    // A device that answers, if only with nonsense, is still there.
    return !link.connected() && std::all_of(results.begin(), results.end(), [](const auto& r) {
        return !r.error.empty() && !r.answered();
    });
}

}  // namespace

void BindWatch(CLI::App& command, WatchOptions& options) {
    AddReadOptions(command, options.read);
    command
        .add_option("--interval", options.intervalMs, "poll every MS milliseconds (default 1000)")
        ->check(CLI::Range(1, 86'400'000).description(""))
        ->type_name("MS");
    command.add_option("--samples", options.samples, "stop after N polls (default: never)")
        ->check(CLI::PositiveNumber.description(""))
        ->type_name("N");
    command
        .add_option("--record", options.record,
                    "also keep every change in FILE, an SQLite recording that serve --replay "
                    "plays back")
        ->type_name("FILE");
}

namespace {

// What --record keeps: each change as the rows show it, with its raw value and registers.
class Recorder {
public:
    static std::optional<Recorder> Open(const std::string& path, const protocol::Target& target,
                                        const Io& io) {
        auto writer = history::RecordingWriter::Open(path);
        if (!writer) {
            io.err << "plc2modbus: --record: " << writer.error() << '\n';
            return std::nullopt;
        }
        return Recorder(std::move(*writer), protocol::Describe(target));
    }
    // `time` is `when` as the rows write it, made once a poll.
    void add(const report::ListedItem& item, const protocol::Tag& tag,
             const wire::TagResult& result, std::chrono::system_clock::time_point when,
             const std::string& time) {
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
        const std::string quality(report::QualityName(QualityOf(result.outcome)));
        failed(writer_->add(history::Recorded(
            time, micros, device_, item.name.value_or(item.text),
            std::string(protocol::ItemPlace(item.text)), history::RecordedType(tag), tag,
            result.value ? std::span<const std::uint16_t>(result.entities)
                         : std::span<const std::uint16_t>(),
            result.value ? "good" : quality)));
    }
    // Each poll's changes are on disk before the next poll.
    void commit() { failed(writer_->commit()); }
    bool ok() const { return ok_; }
    std::string why() const { return why_; }

private:
    Recorder(std::unique_ptr<history::RecordingWriter> writer, std::string device)
        : writer_(std::move(writer)), device_(std::move(device)) {}
    void failed(const Result<void>& done) {
        if (!done && ok_) ok_ = false, why_ = done.error();
    }
    std::unique_ptr<history::RecordingWriter> writer_;
    std::string device_;
    bool ok_ = true;
    std::string why_;
};

}  // namespace

int RunWatch(const WatchOptions& options, const Io& io) {
    const LiveOptions& live = options.read.live;
    const auto setup = PrepareLive(live, io);
    if (!setup) return kUsageError;
    const protocol::CheckedTags checked = ReadTagsOf(options.read, setup->items);

    const StopSignals signals;
    if (!signals.ok()) {
        io.err << "plc2modbus: internal error: cannot take the stop signals; not watching\n";
        return kInternalError;
    }
    std::optional<Recorder> recorder;
    if (!options.record.empty()) {
        recorder = Recorder::Open(options.record, setup->target, io);
        if (!recorder) return kWriteError;
    }
    wire::Link link = OpenLink(live, setup->target, io);
    link.setStopFd(signals.fd());
    const auto plan = protocol::PlanReads(checked.tags, options.read.maxGap);
    report::LiveRowWriter writer(io.out, live.format, report::LiveColumns::Watch);
    // "connection lost at TIME (why); trying again", with the time of the poll that noticed.
    const auto tell = [&](std::string_view what, std::string_view rest) {
        ReportUnreachable(link,
                          std::string(what) + " at " +
                              report::Timestamp(std::chrono::system_clock::now()) +
                              std::string(rest),
                          io);
    };

    // What each item showed last; a row is written when it changes.
    struct Shown {
        std::optional<protocol::Value> value;
        std::string error;
    };
    std::vector<Shown> shown(setup->items.size());
    const std::optional<protocol::Value> kNoValue;
    bool firstPoll = true, lost = false;
    auto retryPause = kFirstRetryPause;
    int status = kSuccess;
    for (long long poll = 0; options.samples == 0 || poll < options.samples; ++poll) {
        if (poll > 0 &&
            signals.wait(lost ? retryPause : std::chrono::milliseconds(options.intervalMs))) {
            if (status != kUnreachable) status = kSuccess;  // stopped by a signal: a clean end
            break;
        }
        // Rows that do not change are not written, so a reader that left is noticed here.
        if (ReaderGone(io.outFd)) break;
        const std::size_t lossesBefore = link.connectionsLost();
        const auto results = wire::ReadTags(link, checked.tags, plan);
        if (signals.pending()) {
            signals.take();
            if (status != kUnreachable) status = kSuccess;  // stopped in the middle of a poll
            break;
        }
        if (!plan.empty() && LostTheDevice(results, link)) {
            // At the start as after a loss: it keeps trying, and says so once.
            const bool never = !link.answeredAny();
            if (!lost)
                tell(never ? "device not reached" : "connection lost",
                     " (" + results.front().error + "); trying again");
            lost = true;
            if (never) status = kUnreachable;  // what it ends with if it stays so
            retryPause = std::min(kLongestRetryPause, 2 * retryPause);
            continue;
        }
        if (status == kUnreachable) status = kSuccess;
        if (lost) {
            tell(firstPoll ? "connected" : "connected again", "");
            lost = false;
            retryPause = kFirstRetryPause;
        } else if (link.connectionsLost() != lossesBefore) {
            // Lost and got back within the same poll: said all the same.
            tell("connection lost", " (" + link.lastLoss() + "); connected again");
        }
        const auto polled = std::chrono::system_clock::now();
        const std::string now = report::Timestamp(polled);
        for (std::size_t i = 0; i < setup->items.size(); ++i) {
            // A row is written when the item's value (to the bit) or its error changes.
            const auto tag = checked.tagOf[i];
            const wire::TagResult* result = tag ? &results[*tag] : nullptr;
            const std::optional<protocol::Value>& value = result ? result->value : kNoValue;
            const std::string& error = result ? result->error : checked.problems[i];
            const bool same = value.has_value() == shown[i].value.has_value() &&
                              (!value || protocol::SameValue(*value, *shown[i].value)) &&
                              error == shown[i].error;
            if (!firstPoll && same) continue;
            if (!error.empty()) status = kSomeFailed;
            writer.write({setup->items[i].text,
                          nullptr,
                          value ? &*value : nullptr,
                          error,
                          setup->items[i].name,
                          {}},
                         now);
            shown[i] = {value, error};
            if (recorder && result)
                recorder->add(setup->items[i], checked.tags[*tag], *result, polled, now);
        }
        if (recorder) {
            recorder->commit();
            if (!recorder->ok()) {
                io.err << "plc2modbus: --record: " << recorder->why() << "; watching ends\n";
                writer.finish();
                return kWriteError;
            }
        }
        writer.flush();
        firstPoll = false;
        // Where a reader that left cannot be seen coming (Windows), the failed write tells.
        if (!io.out) break;
    }
    writer.finish();
    return StatusAfterWriting(io, status);
}

}  // namespace plcmodbus::cli
