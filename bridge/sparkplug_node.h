// The bridge as a Sparkplug B edge node, between its MQTT client and its outlet: the birth
// sequence (bdSeq) that rises by one each connection and across restarts (kept in the
// store's file), the NDEATH will for the next connection, the NBIRTH and DBIRTHs once
// connected, and the commands: an NCMD rebirth, and a DCMD's metrics written as sets of
// their tags, with write's checks. Nothing retained is obeyed.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_engine.h"
#include "bridge/sparkplug_outlet.h"
#include "history/change_store.h"

namespace plcmodbus::bridge {

class SparkplugNode {
public:
    SparkplugNode(const MqttSettings& mqtt, SparkplugOutlet& outlet, BridgeEngine& engine,
                  history::ChangeStore& store, const Clock& clock, Log log);

    // Before each connection: the next bdSeq, kept, and the NDEATH that carries it.
    std::pair<std::string, std::string> nextWill();
    // Once connected: what to subscribe to; then the births.
    std::vector<std::string> commandTopics() const;
    void connected();
    void received(const std::string& topic, const std::string& payload, bool retained);
    // A clean stop's last word: the NDEATH of this connection, at this time.
    std::pair<std::string, std::string> lastWord() const;

private:
    sparkplug::Names names_;
    SparkplugOutlet& outlet_;
    BridgeEngine& engine_;
    history::ChangeStore& store_;
    const Clock& clock_;
    Log log_;
    std::atomic<std::uint64_t> bdSeq_{0};
};

}  // namespace plcmodbus::bridge
