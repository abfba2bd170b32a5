#include "cli/scan_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/live_options.h"
#include "cli/options.h"
#include "protocol/scan_plan.h"
#include "wire/scan.h"

namespace plcmodbus::cli {

namespace {

constexpr report::Column kHostColumn{"host"};
constexpr report::Column kUnitColumns[] = {{"unit", report::JsonField::NumberOrNull},
                                           {"rtt_ms", report::JsonField::NumberOrNull},
                                           {"vendor"},
                                           {"product"},
                                           {"revision"},
                                           {"tables"}};

// After a timeout a scan waits for the line, not for the clock: a late answer names its own
// unit and is never taken for the next unit's, so after silence the next unit is asked at
// once, and after noise once 3.5 characters have passed since its last byte.
constexpr auto kSerialDrain = std::chrono::milliseconds(0);

struct HostScan {
    protocol::Target target;
    std::vector<wire::UnitFound> units;
    std::vector<std::vector<wire::EntityFound>> entities;  // per unit, with --registers
    std::string unreachable;  // why the target could not be opened at all
};

HostScan ScanHost(const protocol::Target& target, const std::vector<int>& units,
                  const ScanOptions& options, const wire::LinkOptions& linkOptions,
                  const std::function<void(const HostScan&, std::size_t)>& found) {
    HostScan scan{target, {}, {}, {}};
    const bool serial = std::holds_alternative<protocol::SerialTarget>(target);
    const int timeout = options.timeoutMs.value_or(serial ? 100 : 1000);
    wire::LinkOptions own = linkOptions;
    wire::Link link(target, units.front(), std::chrono::milliseconds(timeout),
                    serial ? std::optional(kSerialDrain) : std::nullopt, own);
    for (const int unit : units) {
        link.setUnit(unit);
        wire::UnitFound probe = wire::ProbeUnit(link);
        if (!link.answeredAny() && probe.outcome == wire::Outcome::NotConnected) {
            scan.unreachable = probe.why;
            return scan;  // every other unit would fail the same way
        }
        scan.entities.push_back(!probe.present || !options.registers
                                    ? std::vector<wire::EntityFound>{}
                                : options.plain ? wire::FindPlainEntities(link, *options.plain)
                                                : wire::FindEntities(link, probe.areas));
        scan.units.push_back(std::move(probe));
        if (found) found(scan, scan.units.size() - 1);
    }
    return scan;
}

// On a terminal, a long scan says how far it got: a line every few seconds on stderr.
class Progress {
public:
    Progress(const Io& io, std::size_t total, std::string what)
        : io_(io),
          shown_(IsTerminal(io.errFd)),
          total_(total),
          what_(std::move(what)),
          last_(std::chrono::steady_clock::now()) {}

    void step(bool found) {
        const std::lock_guard held(lock_);
        ++done_;
        found_ += found ? 1 : 0;
        const auto now = std::chrono::steady_clock::now();
        if (!shown_ || done_ == total_ || now - last_ < std::chrono::seconds(2)) return;
        last_ = now;
        io_.err << "plc2modbus: scan: " << done_ << " of " << total_ << " " << what_ << " asked, "
                << found_ << " found\n"
                << std::flush;
    }

private:
    const Io& io_;
    const bool shown_;
    const std::size_t total_;
    const std::string what_;
    std::mutex lock_;
    std::size_t done_ = 0, found_ = 0;
    std::chrono::steady_clock::time_point last_;
};

// When nothing answered: what was tried, and where to look next.
void NothingFound(const Io& io, const std::string& where, const ScanOptions& options, bool serial) {
    const std::string units = options.units.empty() ? (serial ? "1-247" : "1,255") : options.units;
    io.err << "plc2modbus: no device answered at " << where << " among units " << units;
    if (serial)
        io.err << "; check the baud rate, parity and framing (--baud, --parity, --framing)";
    else
        io.err << "; a gateway passes on the unit ids of the devices behind it: try "
                  "--units 1-247";
    io.err << '\n';
}

std::string Areas(const std::vector<AddressKind>& areas) {
    std::string text;
    for (const AddressKind kind : areas)
        text += (text.empty() ? "" : " ") + std::string(KindInfo(kind).prefix);
    return text;
}

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// The rows, or with --registers the tag list, of one unit.
class ScanWriter {
public:
    ScanWriter(const ScanOptions& options, bool hosts, const Io& io)
        : options_(options), hosts_(hosts), io_(io) {
        if (options_.registers) return;
        if (hosts_) columns_.push_back(kHostColumn);
        columns_.insert(columns_.end(), std::begin(kUnitColumns), std::end(kUnitColumns));
        writer_.emplace(io.out, options.format, columns_, false);
    }

    void write(const HostScan& scan, std::size_t index) {
        const wire::UnitFound& unit = scan.units[index];
        const std::string host = protocol::Describe(scan.target);
        if (!unit.warning.empty())
            io_.err << "plc2modbus: unit " << unit.unit << " at " << host << ": " << unit.warning
                    << '\n';
        if (!unit.present && !options_.all) return;
        if (options_.registers) {
            io_.out << "# unit " << unit.unit << " at " << host;
            if (!unit.vendor.empty() || !unit.product.empty())
                io_.out << " (" << unit.vendor << " " << unit.product << " " << unit.revision
                        << ")";
            io_.out << '\n';
            for (const wire::EntityFound& found : scan.entities[index]) {
                const bool bit = IsBitTable(found.entity.table);
                if (options_.plain) {  // a draft of the device's own map: 03:1:u16
                    io_.out << '0' << FunctionCode(found.entity.table) << ':'
                            << found.entity.number() << (bit ? "" : ":u16") << "\t\t" << found.value
                            << '\n';
                    continue;
                }
                const auto address = PlcAddressFor(found.entity);
                if (!address) continue;
                io_.out << *address << (bit ? "" : ":u16") << "\t\t" << found.value << '\n';
            }
            io_.out.flush();
            return;
        }
        const std::string unitText = std::to_string(unit.unit);
        const std::string rtt = unit.present ? Milliseconds(unit.rttMs) : "";
        const std::string areas = Areas(unit.areas);
        std::vector<std::string_view> fields;
        if (hosts_) fields.push_back(host);
        for (const std::string_view field :
             {std::string_view(unitText), std::string_view(rtt), std::string_view(unit.vendor),
              std::string_view(unit.product), std::string_view(unit.revision),
              std::string_view(areas)})
            fields.push_back(field);
        writer_->write(fields, std::nullopt);
        writer_->flush();
    }

    void finish() {
        if (writer_) writer_->finish();
    }

private:
    const ScanOptions& options_;
    bool hosts_;
    const Io& io_;
    std::vector<report::Column> columns_;
    std::optional<report::RecordWriter> writer_;
};

}  // namespace

void BindScan(CLI::App& command, ScanOptions& options) {
    command
        .add_option("TARGET", options.target,
                    "a target as read takes it, or hosts FIRST-LAST:PORT or A.B.C.D/N:PORT")
        ->required()
        ->type_name("");
    command
        .add_option("--units", options.units,
                    "the units to ask, as 1-247 or 1,5,10-20 (default 1-247 on a serial line, "
                    "1,255 over TCP)")
        ->type_name("LIST");
    AddTimeoutOption(command, options.timeoutMs,
                     "the wait for each unit's answer in ms (default 100 on a serial line, 1000 "
                     "over TCP)");
    command.add_flag("--registers", options.registers,
                     "write every entity that answers, as a tag list with its value as comment");
    command
        .add_option("--plain", options.plain,
                    "with --registers: a device's own map as plain items (03:1), entities 1 to N "
                    "of each table")
        ->check(CLI::Range(1, 65536).description(""))
        ->type_name("N");
    command
        .add_option("--parallel", options.parallel, "hosts of a range asked at once (default 32)")
        ->check(CLI::Range(1, 256).description(""))
        ->type_name("N");
    command.add_flag("--all", options.all, "a row for the units that did not answer too");
    AddSerialOptions(command, options.line);
    AddLineOptions(command, options.line, false);
    AddFormatOption(command, options.format);
}

int RunScan(const ScanOptions& options, const Io& io) {
    const auto fail = [&](const std::string& problem) {
        io.err << "plc2modbus: " << problem << '\n';
        return kUsageError;
    };
    std::vector<protocol::Target> targets;
    const bool hosts = protocol::IsHostRange(options.target);
    if (hosts) {
        auto range = protocol::ParseHostRange(options.target);
        if (!range) return fail(range.error());
        targets.assign(range->begin(), range->end());
    } else {
        auto target = ParseTargetArgument(options.target, options.line.serial);
        if (!target) return fail(target.error());
        targets.push_back(std::move(*target));
    }
    if (const Result<void> line = CheckLineOptions(options.line, targets.front(), false); !line)
        return fail(line.error());
    const bool serial = std::holds_alternative<protocol::SerialTarget>(targets.front());
    auto units =
        protocol::ParseUnits(options.units.empty() ? (serial ? "1-247" : "1,255") : options.units);
    if (!units) return fail(units.error());
    if (options.plain && !options.registers) return fail("--plain goes with --registers");
    if (options.registers && options.format != report::OutputFormat::Tsv)
        return fail("--registers writes a tag list; --format is for the rows");

    wire::LinkOptions linkOptions = LinkOptionsFor(options.line, io);
    if (linkOptions.trace && hosts) {
        // Hosts are asked at once: their trace lines take turns.
        auto lock = std::make_shared<std::mutex>();
        linkOptions.trace = [lock, inner = linkOptions.trace](const wire::FrameEvent& e) {
            const std::lock_guard held(*lock);
            inner(e);
        };
    }
    ScanWriter writer(options, hosts, io);
    bool anyFound = false;
    if (!hosts) {
        // One target: each unit's row as soon as it is known.
        Progress progress(io, units->size(), "units");
        const HostScan scan = ScanHost(targets.front(), *units, options, linkOptions,
                                       [&](const HostScan& s, std::size_t i) {
                                           anyFound = anyFound || s.units[i].present;
                                           writer.write(s, i);
                                           progress.step(s.units[i].present);
                                       });
        writer.finish();
        if (!scan.unreachable.empty()) {
            io.err << "plc2modbus: " << protocol::Describe(scan.target) << ": " << scan.unreachable
                   << '\n';
            return StatusAfterWriting(io, kUnreachable);
        }
        if (!anyFound) NothingFound(io, protocol::Describe(scan.target), options, serial);
        return StatusAfterWriting(io, anyFound ? kSuccess : kSomeFailed);
    }
    // A range: up to --parallel hosts at once, written in the range's order.
    std::vector<HostScan> scans(targets.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const std::size_t count =
        std::min<std::size_t>(targets.size(), static_cast<std::size_t>(options.parallel));
    Progress progress(io, targets.size(), "hosts");
    for (std::size_t w = 0; w < count; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < targets.size();) {
                scans[i] = ScanHost(targets[i], *units, options, linkOptions, nullptr);
                progress.step(std::any_of(scans[i].units.begin(), scans[i].units.end(),
                                          [](const wire::UnitFound& u) { return u.present; }));
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (const HostScan& scan : scans) {
        for (std::size_t i = 0; i < scan.units.size(); ++i) {
            anyFound = anyFound || scan.units[i].present;
            writer.write(scan, i);
        }
    }
    writer.finish();
    if (!anyFound) NothingFound(io, options.target, options, false);
    return StatusAfterWriting(io, anyFound ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
