// What a bridge publishes and takes, as MQTT topics and payloads: a variable's value with
// its address, type and time; the statuses; Home Assistant's discovery messages; and the
// value a `set` topic carries. Pure.
#pragma once

#include <string>
#include <vector>

#include "bridge/config.h"
#include "convert/result.h"
#include "protocol/value.h"

namespace plcmodbus::bridge {

struct Message {
    std::string topic;
    std::string payload;
    bool retain = true;
};

std::string TagTopic(const MqttSettings& mqtt, const Device& device, const BridgeTag& tag);
std::string DeviceStatusTopic(const MqttSettings& mqtt, const Device& device);
std::string BridgeStatusTopic(const MqttSettings& mqtt);

// {"value": 1450.5, "address": "%QW0", "type": "f32", "time": "2026-12-18T10:00:00.123Z"}:
// numbers as JSON numbers, bits as booleans, strings and hex words as strings.
std::string ValuePayload(const BridgeTag& tag, const protocol::Value& value,
                         const std::string& time);

// Whether a tag takes writes: coils and holding registers, not inputs.
bool Writable(const BridgeTag& tag);

// The text `write` takes for the tag from a set payload: 1500, "Pump1", true, or the same
// as {"value": ...}; a failure says why the payload is none.
Result<std::string> SetValueText(const BridgeTag& tag, const std::string& payload);
std::string SetResultPayload(const std::string& error);  // {"ok": true} when empty

// One retained config message per tag under the discovery prefix: a sensor, a binary
// sensor, a switch for a coil, a number for a holding register; one device per PLC, and
// available while both the bridge and the device are online.
std::vector<Message> DiscoveryMessages(const MqttSettings& mqtt, const Device& device);

}  // namespace plcmodbus::bridge
