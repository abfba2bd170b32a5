// What a bridge publishes and takes, as MQTT topics and payloads: a variable's value with
// its address, type and time; the statuses; Home Assistant's discovery messages; and the
// value a `set` topic carries. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/config.h"
#include "bridge/reading.h"
#include "convert/result.h"
#include "protocol/value.h"

namespace plcmodbus::bridge {

struct Message {
    std::string topic;
    std::string payload;
    bool retain = true;
};

std::string TagTopic(const MqttSettings& mqtt, const Device& device, const BridgeTag& tag);
// A tag's changes that waited for the broker: TAG_TOPIC/history, never retained.
std::string HistoryTopic(const std::string& tagTopic);
std::string DeviceStatusTopic(const MqttSettings& mqtt, const Device& device);
std::string BridgeStatusTopic(const MqttSettings& mqtt);
// TOPIC/buffer, retained: {"waiting": N, "dropped": N}, the changes that wait for the
// broker and those the bound has dropped.
std::string BufferTopic(const MqttSettings& mqtt);
std::string BufferPayload(std::size_t waiting, std::uint64_t dropped);

// {"value": 1450.5, "quality": "good", "address": "%QW0", "type": "f32", "time": "..."}:
// numbers as JSON numbers, bits as booleans, strings and hex words as strings. A reading
// that is not good has a null value and its reason after the quality.
std::string ValuePayload(const BridgeTag& tag, const Reading& reading, const std::string& time);

// Whether a tag takes writes: coils and holding registers, not inputs.
bool Writable(const BridgeTag& tag);

// The most bytes, and the deepest nesting, that a set payload is read with: a value needs
// none, {"value": ...} one, and the longest string a tag holds fits many times over.
inline constexpr std::size_t kMostSetBytes = 4096;
inline constexpr int kMostSetDepth = 2;

// Why a set payload is too big to be read, or nothing when it is not.
std::optional<std::string> SizeRefusal(const std::string& payload);

// The text `write` takes for the tag from a set payload: 1500, "Pump1", true for a bit,
// or the same as {"value": ...}; a failure says why the payload is none. A payload too
// big or too deep is refused before it is parsed, and an object with a key twice is
// refused: which of the two was meant cannot be told.
Result<std::string> SetValueText(const BridgeTag& tag, const std::string& payload);
std::string SetResultPayload(const std::string& error);  // {"ok": true} when empty

// One retained config message per tag under the discovery prefix: a sensor for what cannot
// be written, a binary sensor, a switch for a coil, a number for a holding register with
// its type's range and step, a text for a holding register's string or hex word; one
// device per PLC, and available while the bridge and the device are online and the tag's
// quality is good.
std::vector<Message> DiscoveryMessages(const MqttSettings& mqtt, const Device& device);

}  // namespace plcmodbus::bridge
