#include "bridge/topics.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace plcmodbus::bridge {

namespace {

using Json = nlohmann::ordered_json;  // the fields in the order they are written

Json ValueJson(const protocol::Value& value) {
    if (const bool* bit = std::get_if<bool>(&value)) return *bit;
    const std::string text = protocol::ValueText(value);
    if (protocol::IsNumber(value)) return Json::parse(text);  // the shortest text that reads back
    if (const auto* s = std::get_if<protocol::Text>(&value)) return s->bytes;
    return text;  // a hex word, or a float that is no JSON number (NaN, infinity)
}

std::string Kind(const BridgeTag& tag) {
    const ModbusTable table = tag.tag.address.entity.table;
    if (table == ModbusTable::Coils) return "switch";
    if (table == ModbusTable::DiscreteInputs) return "binary_sensor";
    const ValueType type = tag.tag.type.type;
    if (table == ModbusTable::HoldingRegisters && type != ValueType::Hex &&
        type != ValueType::String)
        return "number";
    return "sensor";
}

// Discovery's ids and its topic's node and object ids take letters, digits, _ and - only.
std::string DiscoveryId(std::string_view name) {
    std::string id(name);
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    return id;
}

}  // namespace

std::string TagTopic(const MqttSettings& mqtt, const Device& device, const BridgeTag& tag) {
    return mqtt.topic + "/" + device.name + "/" + tag.name;
}
std::string DeviceStatusTopic(const MqttSettings& mqtt, const Device& device) {
    return mqtt.topic + "/" + device.name + "/status";
}
std::string BridgeStatusTopic(const MqttSettings& mqtt) { return mqtt.topic + "/status"; }

std::string ValuePayload(const BridgeTag& tag, const protocol::Value& value,
                         const std::string& time) {
    Json payload = {
        {"value", ValueJson(value)}, {"address", tag.address}, {"type", tag.type}, {"time", time}};
    return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool Writable(const BridgeTag& tag) {
    const ModbusTable table = tag.tag.address.entity.table;
    return table == ModbusTable::Coils || table == ModbusTable::HoldingRegisters;
}

Result<std::string> SetValueText(const BridgeTag& tag, const std::string& payload) {
    if (!Writable(tag))
        return Failure{tag.address + " is an input: inputs cannot be written over Modbus"};
    const Json parsed = Json::parse(payload, nullptr, false);
    // A bare text that is no JSON is the value itself, as write takes it (Pump1, 0x04D2).
    Json value = parsed.is_discarded() ? Json(payload) : parsed;
    if (value.is_object()) {
        if (!value.contains("value") || value.size() != 1)
            return Failure{"the payload is a value, or {\"value\": ...}"};
        value = value["value"];
    }
    if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
    if (value.is_number()) return value.dump();
    if (value.is_string()) return value.get<std::string>();
    return Failure{"the payload is a value, or {\"value\": ...}"};
}

std::string SetResultPayload(const std::string& error) {
    const Json result = error.empty() ? Json{{"ok", true}} : Json{{"ok", false}, {"error", error}};
    return result.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<Message> DiscoveryMessages(const MqttSettings& mqtt, const Device& device) {
    std::vector<Message> messages;
    if (mqtt.discovery.empty()) return messages;
    const std::string id = DiscoveryId(mqtt.clientId + "_" + device.name);
    for (const BridgeTag& tag : device.tags) {
        const std::string kind = Kind(tag);
        const std::string state = TagTopic(mqtt, device, tag);
        Json config = {
            {"name", tag.name},
            {"unique_id", id + "_" + DiscoveryId(tag.name)},
            {"state_topic", state},
            {"availability", Json::array({{{"topic", BridgeStatusTopic(mqtt)}},
                                          {{"topic", DeviceStatusTopic(mqtt, device)}}})},
            {"availability_mode", "all"},
            {"payload_available", "online"},
            {"payload_not_available", "offline"},
            {"device", {{"identifiers", Json::array({id})}, {"name", device.name}}},
        };
        if (kind == "switch" || kind == "binary_sensor") {
            config["value_template"] = "{{ 'ON' if value_json.value else 'OFF' }}";
        } else {
            config["value_template"] = "{{ value_json.value }}";
        }
        if (kind == "switch") {
            config["command_topic"] = state + "/set";
            config["payload_on"] = "true";
            config["payload_off"] = "false";
            config["state_on"] = "ON";
            config["state_off"] = "OFF";
        }
        if (kind == "number") {
            config["command_topic"] = state + "/set";
            config["mode"] = "box";
            config["min"] = -1e15;
            config["max"] = 1e15;
        }
        messages.push_back(
            {mqtt.discovery + "/" + kind + "/" + id + "/" + DiscoveryId(tag.name) + "/config",
             config.dump(-1, ' ', false, Json::error_handler_t::replace)});
    }
    return messages;
}

}  // namespace plcmodbus::bridge
