// The bridge's outlet in Sparkplug B: each poll's changes of a device as one DDATA, a device
// that comes online a DBIRTH with every current value, one that goes away a DDEATH, and on
// each connection the node's NBIRTH then every online device's DBIRTH; one seq, 0 to 255,
// over the node's messages after its NBIRTH. Nothing is retained.
//
// A change the broker could not take, or that went on a connection lost before the broker
// acknowledged it, is kept in the backlog as a DDATA of its own marked historical; the
// backlog sends it through this outlet once the births have gone, numbered then.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge/broker_outlet.h"
#include "bridge/clock.h"
#include "bridge/sparkplug.h"
#include "bridge/unacknowledged.h"

namespace plcmodbus::bridge {

class SparkplugOutlet : public Outlet, public HistorySender {
public:
    // Without a backlog a change the broker cannot take is lost.
    SparkplugOutlet(const BridgeConfig& config, const Clock& clock, Backlog* backlog);
    void attach(Broker* broker) { broker_ = broker; }

    // A connection, or a rebirth asked: NBIRTH with `bdSeq`, then the DBIRTH of every device
    // online.
    void connected(std::uint64_t bdSeq);

    void value(const Device& device, const BridgeTag& tag, const Reading& reading,
               const std::string& payload, bool change) override;
    void status(const Device& device, bool online) override;
    // The buffer's counts, changed: sent as NDATA at the end of the next poll, and in each
    // NBIRTH. Takes no lock (the backlog tells it under its own).
    void bufferCounts(std::size_t waiting, std::uint64_t dropped);
    // JSON messages (discovery, a set's result) have no place in Sparkplug.
    void publish(const Message&) override {}
    void flush() override;

    // The backlog's way to the broker.
    bool ready() const override;
    unsigned session() const override;
    int send(const std::string& topic, const std::string& payload) override;
    bool delivered(int id) override;

private:
    struct State {
        std::vector<std::optional<Reading>> current;
        std::vector<sparkplug::Change> pending;
        bool online = false;
        bool polled = false;  // a whole poll's values given since it came online
        bool born = false;    // its DBIRTH went on this connection
    };
    std::uint64_t now() const;
    std::uint64_t nextSeq();  // the lock held
    // The broker, while on the connection of the last NBIRTH.
    Broker* born() const;
    // Sent now, or false: the broker is not there.
    bool send(const std::string& type, const Device* device, const std::string& payload);
    void birth(const Device& device, State& state);  // the lock held
    // The pending changes, each as the historical DDATA that the backlog keeps.
    std::vector<Unacknowledged::Kept> kept(const Device& device, const State& state) const;
    void data(const Device& device, State& state);  // the lock held

    const BridgeConfig& config_;
    const Clock& clock_;
    Backlog* backlog_;
    sparkplug::Names names_;
    std::atomic<Broker*> broker_{nullptr};
    std::optional<Unacknowledged> unacknowledged_;  // with a backlog
    std::mutex mutex_;
    std::map<const Device*, State> states_;
    std::uint64_t seq_ = 0;
    std::atomic<unsigned> nodeSession_{0};  // the connection of the last NBIRTH; none is 0
    std::atomic<std::uint64_t> waiting_{0}, dropped_{0};
    std::atomic<bool> countsChanged_{false};
};

}  // namespace plcmodbus::bridge
