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

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>

#include "bridge/backlog.h"
#include "bridge/bridge_engine.h"
#include "bridge/broker_outlet.h"
#include "bridge/config.h"
#include "bridge/recording_outlet.h"
#include "bridge/sparkplug_node.h"
#include "bridge/sparkplug_outlet.h"
#include "bridge/topics.h"
#include "cli/bridge_link.h"
#include "cli/stop_signals.h"
#include "mqtt/client.h"
#include "report/record_writer.h"
#include "report/timestamp.h"

namespace plcmodbus::cli {

namespace {

using bridge::BridgeTag;
using bridge::Device;

std::string Now() { return report::Timestamp(std::chrono::system_clock::now()); }

// The MQTT client as the bridge's broker. Ready for the history once the current values
// have gone after a connect.
class MqttBroker : public bridge::Broker {
public:
    void attach(mqtt::Client* client) { client_ = client; }
    // The current values have gone on this connection: the history may follow.
    void currentValuesSent(unsigned session) { readySession_ = session; }
    bool publish(const std::string& topic, const std::string& payload, bool retain) override {
        mqtt::Client* client = client_;
        return client && client->publish(topic, payload, retain);
    }
    bool ready() const override {
        mqtt::Client* client = client_;
        return client && client->connected() && readySession_ == client->sessions();
    }
    unsigned session() const override {
        mqtt::Client* client = client_;
        return client ? client->sessions() : 0;
    }
    int publishTracked(const std::string& topic, const std::string& payload, bool retain) override {
        mqtt::Client* client = client_;
        return client ? client->publishTracked(topic, payload, retain) : 0;
    }
    int send(const std::string& topic, const std::string& payload) override {
        return publishTracked(topic, payload, false);
    }
    bool delivered(int id) override {
        mqtt::Client* client = client_;
        return client && client->delivered(id);
    }

private:
    std::atomic<mqtt::Client*> client_{nullptr};
    std::atomic<unsigned> readySession_{0};  // no connection has number 0
};

// --print: each change as a row, as watch writes them, with the device's name.
class PrintOutlet : public bridge::Outlet {
public:
    explicit PrintOutlet(const Io& io)
        : writer_(io.out, report::OutputFormat::Tsv, kColumns, false) {}
    void value(const Device& device, const BridgeTag& tag, const bridge::Reading& reading,
               const std::string&, bool) override {
        row(device.name, tag.name, tag.address + ":" + tag.type,
            reading.value
                ? protocol::ValueText(*reading.value)
                : std::string(bridge::QualityName(reading.quality)) + ": " + reading.reason);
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

const char* const kBridgeFooter = R"(
The file is TOML: an [mqtt] table with broker = "mqtt://HOST[:PORT]" (1883) or
"mqtts://HOST[:PORT]" (8883; the broker's certificate checked against ca, or the
system's), topic (default "plant"), client_id (default "plc2modbus-bridge"),
username, password_file (never the password itself), cert, key, discovery (default
"homeassistant"; "" for none), heartbeat (s, default 60: an unchanged value is
published again this often), set_max_age (s, default 5: a set that waited longer
for its device is refused), payload ("json", or "sparkplug" for Sparkplug B), group
(default the topic) and edge_node (default the client id); then a [[device]] table a device with name, target (as
read takes it), unit (default 1), tags (a tag list), interval (ms, default 1000) and
the line settings of read, by its names and with its defaults: baud, parity,
data-bits, stop-bits, framing, ca, cert, key, rs485, rts, rts-delay, echo, pause,
connect-delay, timeout (ms, default 1000) and drain (baud = 9600, parity = "none",
rs485 = true, rts = "up"). At the top, record = "FILE" keeps every change in an
SQLite recording (as watch --record does), and buffer = { path, max_changes,
max_bytes, rate } sets the store below.

Each value is published retained at TOPIC/DEVICE/TAG as {"value": ..., "quality":
"good", "address", "type", "time"}; a tag whose read failed has "value": null, its
quality (exception, timeout, not_connected, malformed) and a "reason". A retained
message on a set topic is never carried out. State changes of the broker and the
devices, and every write, are told on standard error.

While the broker is away no change is lost, up to a bound: every change it could not
take, or that went out on a connection lost before the broker acknowledged it, is
kept in order in an SQLite file (buffer.path; default NAME.buffer.sqlite beside the
file, or in $STATE_DIRECTORY when the service has one), on disk before the next poll
(WAL, synchronous=FULL: it survives a SIGKILL and a power cut), at most max_changes
(100000) changes or max_bytes (67108864) bytes of topics and payloads; past either
the oldest are dropped, counted, logged and published retained on TOPIC/buffer as
{"waiting": N, "dropped": N}. Once the broker is back, every tag's current value goes
first, retained; then the kept changes follow in order, rate (1000) a second, each
on TOPIC/DEVICE/TAG/history with its original time, never retained. Delivery is at
least once: a change leaves the store only when the broker has acknowledged it, so
one may come twice. A bridge started again delivers what the last one kept.

With payload = "sparkplug" the bridge is a Sparkplug B edge node, EDGE_NODE in
group GROUP, and each [[device]] a Sparkplug device; nothing is retained. On each
connection it sends NBIRTH (bdSeq, one more each connection and kept in the buffer's
file across restarts, and Node Control/Rebirth) and a DBIRTH for each device once a
whole poll of it is in: every tag a metric by its name, with its datatype (a scaled
tag a Double in its units) and the properties address, type and engUnit; no
aliases. Each poll's changes go as one DDATA, a device that goes away as DDEATH, and
NDEATH is the will (set again before each connection, with its bdSeq) and the last
word of a clean stop; seq runs 0 to 255 over the node's messages. The buffer's counts
are the node's metrics Buffer/Waiting and Buffer/Dropped, in NBIRTH and, when they
change, NDATA. An NCMD with Node
Control/Rebirth true is obeyed; each metric of a DCMD is written as a set of its tag
is, with the same checks, and told on standard error. A DCMD or NCMD that the broker
delivers retained (kept from long ago) is never obeyed. The changes kept while the
broker was away follow the births as DDATA with is_historical and their own times.)";

}  // namespace

void BindBridge(CLI::App& command, BridgeOptions& options) {
    command.add_option("FILE", options.file, "the bridge's TOML file")->required()->type_name("");
    command.add_flag("--print", options.print,
                     "no broker: write each change as a row, to try a file out");
    command.add_flag("--check", options.check, "check the file and its tag lists, then end");
    command.footer(kBridgeFooter);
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
        io.err << "plc2modbus: internal error: cannot route the stop signals\n";
        return kInternalError;
    }
    // Readable once the bridge stops: every device's wait for an answer ends at once.
    int stopPipe[2];
    if (pipe(stopPipe) != 0) {
        io.err << "plc2modbus: internal error: cannot make a pipe: " << std::strerror(errno)
               << '\n';
        return kInternalError;
    }
    const bridge::MqttSettings& mqtt = config->mqtt;
    const bridge::Log log = ErrorLog(io);
    const bridge::SystemClock clock;
    MqttBroker mqttBroker;
    // The store of what the broker could not take; none without a broker (--print).
    std::unique_ptr<history::ChangeStore> store;
    std::unique_ptr<bridge::Backlog> backlog;
    bridge::SparkplugOutlet* sparkplugOutlet = nullptr;  // its counts are node metrics
    if (!options.print) {
        auto opened = history::ChangeStore::Open(
            config->buffer.path, {config->buffer.maxChanges, config->buffer.maxBytes});
        if (!opened) {
            io.err << "plc2modbus: the buffer: " << opened.error() << '\n';
            return kWriteError;
        }
        store = std::move(*opened);
        backlog = std::make_unique<bridge::Backlog>(
            *store, config->buffer.rate, clock, log,
            [&](std::size_t waiting, std::uint64_t dropped) {
                if (sparkplugOutlet) return sparkplugOutlet->bufferCounts(waiting, dropped);
                mqttBroker.publish(bridge::BufferTopic(mqtt),
                                   bridge::BufferPayload(waiting, dropped), true);
            });
    }
    std::unique_ptr<history::RecordingWriter> recording;
    if (!config->record.empty()) {
        auto opened = history::RecordingWriter::Open(config->record);
        if (!opened) {
            io.err << "plc2modbus: record: " << opened.error() << '\n';
            return kWriteError;
        }
        recording = std::move(*opened);
    }
    bridge::BrokerOutlet broker(mqtt, backlog.get());
    broker.attach(&mqttBroker);
    bridge::SparkplugOutlet sparkplug(*config, clock, backlog.get());
    sparkplug.attach(&mqttBroker);
    if (mqtt.sparkplug) sparkplugOutlet = &sparkplug;
    PrintOutlet printer(io);
    bridge::Outlet& plain = options.print    ? static_cast<bridge::Outlet&>(printer)
                            : mqtt.sparkplug ? static_cast<bridge::Outlet&>(sparkplug)
                                             : broker;
    std::optional<bridge::RecordingOutlet> recorder;
    if (recording) recorder.emplace(plain, *recording, clock, log);
    bridge::Outlet& outlet = recorder ? static_cast<bridge::Outlet&>(*recorder) : plain;
    std::vector<std::unique_ptr<bridge::DeviceLink> > links;
    for (const Device& device : config->devices)
        links.push_back(OpenBridgeLink(device, stopPipe[0]));
    bridge::BridgeEngine engine(*config, std::move(links), outlet, clock, log);
    std::optional<bridge::SparkplugNode> node;
    if (mqtt.sparkplug && store) node.emplace(mqtt, sparkplug, engine, *store, clock, log);

    std::unique_ptr<mqtt::Client> client;
    if (!options.print) {
        mqtt::Settings settings{mqtt.host,
                                mqtt.port,
                                mqtt.tls,
                                mqtt.ca,
                                mqtt.cert,
                                mqtt.key,
                                mqtt.clientId,
                                mqtt.username,
                                mqtt.password,
                                bridge::BridgeStatusTopic(mqtt),
                                "offline",
                                log,
                                {}};
        if (node) {
            // No retained status: the will is the node's death, bdSeq and all.
            settings.willTopic.clear();
            settings.nextWill = [&] { return node->nextWill(); };
        }
        auto started = mqtt::StartClient(
            settings,
            [&](mqtt::Client& self) {  // connected, or again: everything there is, retained
                mqttBroker.attach(&self);
                if (node) {
                    for (const std::string& topic : node->commandTopics()) self.subscribe(topic);
                    node->connected();
                } else {
                    self.subscribe(engine.setPattern());
                    engine.connected();
                    mqttBroker.publish(bridge::BufferTopic(mqtt),
                                       bridge::BufferPayload(store->waiting(), store->dropped()),
                                       true);
                }
                // Then what waited while the broker was away.
                mqttBroker.currentValuesSent(self.sessions());
                backlog->nudge();
            },
            [&](const std::string& topic, const std::string& payload, bool retained) {
                if (node) return node->received(topic, payload, retained);
                engine.received(topic, payload, retained);
            });
        if (!started) {
            io.err << "plc2modbus: " << started.error() << '\n';
            close(stopPipe[0]);
            close(stopPipe[1]);
            return kUnreachable;
        }
        client = std::move(*started);
        mqttBroker.attach(client.get());
        backlog->start(node ? static_cast<bridge::HistorySender&>(sparkplug) : mqttBroker);
    }
    engine.start();
    while (!stop.wait(std::chrono::milliseconds(500))) {
    }
    (void)write(stopPipe[1], "x", 1);
    engine.stop();  // every device offline, before the bridge itself
    if (backlog) backlog->stop();
    if (client && node) {
        const auto [topic, payload] = node->lastWord();
        client->stop(topic, payload, false);
    } else if (client) {
        client->stop(bridge::BridgeStatusTopic(mqtt), "offline");
    }
    printer.finish();
    close(stopPipe[0]);
    close(stopPipe[1]);
    return options.print ? StatusAfterWriting(io, kSuccess) : kSuccess;
}

}  // namespace plcmodbus::cli

#endif
