#include "cli/bridge_command.h"

#include <CLI/CLI.hpp>

#ifdef _WIN32

namespace plcmodbus::cli {

void BindBridge(CLI::App& command, BridgeOptions& options) {
    command.add_option("FILE", options.file, "the bridge's TOML file")->type_name("");
}

int RunBridge(const BridgeOptions&, const Io& io) {
    io.err << "plc2modbus: bridge runs on Linux only\n";
    return kUsageError;
}

}  // namespace plcmodbus::cli

#else

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "bridge/config.h"
#include "bridge/topics.h"
#include "cli/stop_signals.h"
#include "cli/timestamp.h"
#include "mqtt/client.h"
#include "report/record_writer.h"
#include "wire/link.h"
#include "wire/plans.h"

namespace plcmodbus::cli {

namespace {

using Clock = std::chrono::steady_clock;
using bridge::BridgeTag;
using bridge::Device;

std::string Now() { return Timestamp(std::chrono::system_clock::now()); }

// Where the bridge's messages go: the broker, or with --print the rows of standard output.
class Outlet {
public:
    virtual ~Outlet() = default;
    virtual void value(const Device& device, const BridgeTag& tag, const protocol::Value& value,
                       const std::string& payload) = 0;
    virtual void status(const Device& device, bool online) = 0;
    virtual void publish(const bridge::Message& message) = 0;
};

// A write asked on a set topic, carried out by the device's own thread.
struct SetJob {
    std::size_t tag;
    std::string payload;
};

// One device: its thread polls it on its own schedule, so that one that does not answer
// delays no other; what it read last, one value per tag, waits for a broker that is away.
class DeviceLoop {
public:
    DeviceLoop(const Device& device, const bridge::MqttSettings& mqtt, Outlet& outlet, int stopFd)
        : device_(device),
          mqtt_(mqtt),
          outlet_(outlet),
          stopFd_(stopFd),
          last_(device.tags.size()) {}

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void set(SetJob job) {
        {
            std::lock_guard lock(mutex_);
            if (sets_.size() >= kMostSets) return;  // a flood of sets is dropped, not queued
            sets_.push_back(std::move(job));
        }
        wake_.notify_all();
    }
    // Everything there is again, for a broker that has just (re)connected.
    void republish() {
        std::lock_guard lock(mutex_);
        if (online_) outlet_.status(device_, *online_);
        for (std::size_t i = 0; i < last_.size(); ++i)
            if (last_[i])
                outlet_.value(device_, device_.tags[i], last_[i]->value, last_[i]->payload);
    }
    const Device& device() const { return device_; }

private:
    static constexpr std::size_t kMostSets = 64;
    static constexpr auto kLongestBackoff = std::chrono::seconds(60);
    struct Last {
        protocol::Value value;
        std::string payload;
        Clock::time_point published;
    };

    void run() {
        std::vector<protocol::Tag> tags;
        for (const BridgeTag& t : device_.tags) tags.push_back(t.tag);
        const auto plan = protocol::PlanReads(tags, protocol::kDefaultMaxGap);
        wire::Link link(device_.target, device_.unit, std::chrono::milliseconds(device_.timeoutMs));
        link.setStopFd(stopFd_);
        auto next = Clock::now();
        auto pause = std::chrono::milliseconds(device_.intervalMs);
        for (;;) {
            std::deque<SetJob> sets;
            {
                std::unique_lock lock(mutex_);
                wake_.wait_until(lock, next, [&] { return stopping_ || !sets_.empty(); });
                if (stopping_) return;
                sets.swap(sets_);
            }
            for (const SetJob& job : sets) write(link, tags, job);
            if (!sets.empty() && Clock::now() < next) {
                next = Clock::now();  // show what the writes did at once
                continue;
            }
            const auto results = wire::ReadTags(link, tags, plan);
            const bool answered = std::any_of(results.begin(), results.end(),
                                              [](const wire::TagResult& r) { return r.answered; });
            setOnline(answered);
            if (answered) {
                pause = std::chrono::milliseconds(device_.intervalMs);
                publishChanges(results);
            } else {
                // Tried again with a growing pause while the others go on.
                pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestBackoff);
            }
            next =
                std::max(next + (answered ? std::chrono::milliseconds(device_.intervalMs) : pause),
                         Clock::now());
        }
    }

    void setOnline(bool online) {
        std::lock_guard lock(mutex_);
        if (online_ == online) return;
        online_ = online;
        outlet_.status(device_, online);
    }

    void publishChanges(const std::vector<wire::TagResult>& results) {
        const auto now = Clock::now();
        // Due at the poll nearest the heartbeat, not the one after it: polls come at the
        // interval, give or take a little.
        const auto heartbeat = std::chrono::seconds(mqtt_.heartbeatSeconds) -
                               std::chrono::milliseconds(device_.intervalMs) / 2;
        const std::string time = Now();
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i].value) continue;
            const protocol::Value& value = *results[i].value;
            std::optional<Last>& last = last_[i];
            const bool changed = !last || !protocol::SameValue(last->value, value);
            if (!changed && now - last->published < heartbeat) continue;
            const std::string payload = bridge::ValuePayload(device_.tags[i], value, time);
            last = Last{value, payload, now};
            outlet_.value(device_, device_.tags[i], value, payload);
        }
    }

    // Exactly the checks of write: the value for the tag's type and range, no inputs.
    void write(wire::Link& link, const std::vector<protocol::Tag>& tags, const SetJob& job) {
        const BridgeTag& tag = device_.tags[job.tag];
        std::string error;
        const auto text = bridge::SetValueText(tag, job.payload);
        if (!text) {
            error = text.error();
        } else if (const auto entities = protocol::EncodeValue(tag.tag, *text); !entities) {
            error = entities.error();
        } else {
            const std::vector<protocol::WriteItem> items{{job.tag, *entities}};
            const auto results =
                wire::WriteItems(link, protocol::PlanWrites(tags, items, false), items.size());
            error = results.front().error;
        }
        outlet_.publish({bridge::TagTopic(mqtt_, device_, tag) + "/set/result",
                         bridge::SetResultPayload(error), false});
    }

    const Device& device_;
    const bridge::MqttSettings& mqtt_;
    Outlet& outlet_;
    int stopFd_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<SetJob> sets_;
    std::vector<std::optional<Last> > last_;
    std::optional<bool> online_;
};

class BrokerOutlet : public Outlet {
public:
    explicit BrokerOutlet(const bridge::MqttSettings& mqtt) : mqtt_(mqtt) {}
    void attach(mqtt::Client* client) { client_ = client; }
    void value(const Device& device, const BridgeTag& tag, const protocol::Value&,
               const std::string& payload) override {
        send({bridge::TagTopic(mqtt_, device, tag), payload, true});
    }
    void status(const Device& device, bool online) override {
        send({bridge::DeviceStatusTopic(mqtt_, device), online ? "online" : "offline", true});
    }
    void publish(const bridge::Message& message) override { send(message); }

private:
    void send(const bridge::Message& message) {
        if (mqtt::Client* client = client_)
            client->publish(message.topic, message.payload, message.retain);
    }

    const bridge::MqttSettings& mqtt_;
    std::atomic<mqtt::Client*> client_{nullptr};  // read by every device's thread
};

// --print: each change as a row, as watch writes them, with the device's name.
class PrintOutlet : public Outlet {
public:
    explicit PrintOutlet(const Io& io)
        : writer_(io.out, report::OutputFormat::Tsv, kColumns, false) {}
    void value(const Device& device, const BridgeTag& tag, const protocol::Value& value,
               const std::string&) override {
        row(device.name, tag.name, tag.address + ":" + tag.type, protocol::ValueText(value));
    }
    void status(const Device& device, bool online) override {
        row(device.name, "status", "", online ? "online" : "offline");
    }
    void publish(const bridge::Message& message) override {
        row("", message.topic, "", message.payload);
    }
    void finish() {
        std::lock_guard lock(mutex_);
        writer_.finish();
    }

private:
    static constexpr report::Column kColumns[] = {
        {"time"}, {"device"}, {"name"}, {"address"}, {"value"}};
    void row(const std::string& device, const std::string& name, const std::string& address,
             const std::string& value) {
        std::lock_guard lock(mutex_);
        const std::string time = Now();
        const std::string_view fields[] = {time, device, name, address, value};
        writer_.write(fields, std::nullopt);
        writer_.flush();
    }
    std::mutex mutex_;
    report::RecordWriter writer_;
};

}  // namespace

void BindBridge(CLI::App& command, BridgeOptions& options) {
    command.add_option("FILE", options.file, "the bridge's TOML file")->required()->type_name("");
    command.add_flag("--print", options.print,
                     "no broker: write each change as a row, to try a file out");
    command.add_flag("--check", options.check, "check the file and its tag lists, then end");
}

int RunBridge(const BridgeOptions& options, const Io& io) {
    const auto config = bridge::ReadBridgeConfig(options.file);
    if (!config) {
        io.err << "plc2modbus: " << config.error() << '\n';
        return kUsageError;
    }
    if (options.check) return kSuccess;
    const StopSignals stop;
    if (!stop.ok()) {
        io.err << "plc2modbus: cannot route the stop signals\n";
        return kUnreachable;
    }
    // Readable once the bridge stops: every device's wait for an answer ends at once.
    int stopPipe[2];
    if (pipe(stopPipe) != 0) return kUnreachable;
    const bridge::MqttSettings& mqtt = config->mqtt;
    BrokerOutlet broker(mqtt);
    PrintOutlet printer(io);
    Outlet& outlet = options.print ? static_cast<Outlet&>(printer) : broker;
    std::vector<std::unique_ptr<DeviceLoop> > loops;
    for (const Device& device : config->devices)
        loops.push_back(std::make_unique<DeviceLoop>(device, mqtt, outlet, stopPipe[0]));

    // Set before the client starts: its thread calls back from the first connection on.
    const std::string setTopics = mqtt.topic + "/+/+/set";
    std::unordered_map<std::string, std::pair<DeviceLoop*, std::size_t> > setTargets;
    for (const auto& loop : loops)
        for (std::size_t i = 0; i < loop->device().tags.size(); ++i)
            setTargets[bridge::TagTopic(mqtt, loop->device(), loop->device().tags[i]) + "/set"] = {
                loop.get(), i};
    std::unique_ptr<mqtt::Client> client;
    if (!options.print) {
        mqtt::Settings settings{
            mqtt.host, mqtt.port,     mqtt.tls,      mqtt.ca,       mqtt.cert,
            mqtt.key,  mqtt.clientId, mqtt.username, mqtt.password, bridge::BridgeStatusTopic(mqtt),
            "offline"};
        auto started = mqtt::StartClient(
            settings,
            [&](mqtt::Client& self) {  // connected, or again: everything there is, retained
                self.subscribe(setTopics);
                self.publish(bridge::BridgeStatusTopic(mqtt), "online", true);
                for (const auto& loop : loops) {
                    for (const bridge::Message& m : bridge::DiscoveryMessages(mqtt, loop->device()))
                        self.publish(m.topic, m.payload, m.retain);
                    loop->republish();
                }
            },
            [&](const std::string& topic, const std::string& payload) {
                // TOPIC/DEVICE/TAG/set: the device's thread writes it.
                if (const auto it = setTargets.find(topic); it != setTargets.end())
                    it->second.first->set({it->second.second, payload});
            });
        if (!started) {
            io.err << "plc2modbus: " << started.error() << '\n';
            close(stopPipe[0]);
            close(stopPipe[1]);
            return kUnreachable;
        }
        client = std::move(*started);
        broker.attach(client.get());
    }
    for (const auto& loop : loops) loop->start();
    while (!stop.wait(std::chrono::milliseconds(500))) {
    }
    (void)write(stopPipe[1], "x", 1);
    for (const auto& loop : loops) loop->stop();
    if (client) client->stop(bridge::BridgeStatusTopic(mqtt), "offline");
    printer.finish();
    close(stopPipe[0]);
    close(stopPipe[1]);
    return options.print ? StatusAfterWriting(io, kSuccess) : kSuccess;
}

}  // namespace plcmodbus::cli

#endif
