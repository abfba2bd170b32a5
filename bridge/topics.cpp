#include "bridge/topics.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <set>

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
    if (!Writable(tag)) return table == ModbusTable::DiscreteInputs ? "binary_sensor" : "sensor";
    if (table == ModbusTable::Coils) return "switch";
    const ValueType type = tag.tag.type.type;
    return type == ValueType::Hex || type == ValueType::String ? "text" : "number";
}

// What a number entity may be set to: its type's whole range, in steps of one for a whole
// number and in a float's fine steps.
struct NumberRange {
    double min, max, step;
};
NumberRange RangeOfType(ValueType type) {
    switch (type) {
        case ValueType::S16: return {-32768, 32767, 1};
        case ValueType::U32: return {0, 4294967295.0, 1};
        case ValueType::S32: return {-2147483648.0, 2147483647, 1};
        case ValueType::U64: return {0, 18446744073709551615.0, 1};
        case ValueType::S64: return {-9223372036854775808.0, 9223372036854775807.0, 1};
        case ValueType::F32: return {-3.4028234663852886e38, 3.4028234663852886e38, 0.001};
        case ValueType::F64: return {-1.7976931348623157e308, 1.7976931348623157e308, 0.001};
        default: return {0, 65535, 1};
    }
}

// The range in engineering units: the limits where the list gives them, else the type's
// range after scale and offset; its step the scale.
NumberRange RangeOf(const protocol::Tag& tag) {
    const Engineering& e = tag.engineering;
    NumberRange range = RangeOfType(tag.type.type);
    if (e.scaled()) {
        const double a = range.min * e.scale + e.offset, b = range.max * e.scale + e.offset;
        range = {std::min(a, b), std::max(a, b), range.step == 1 ? std::fabs(e.scale) : range.step};
    }
    if (e.min) range.min = *e.min;
    if (e.max) range.max = *e.max;
    return range;
}

// How deep arrays and objects nest in a JSON text, counted without parsing it.
int Nesting(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The payload parsed, with `repeated` set when an object has a key twice; discarded when
// it is no JSON.
Json ParseSet(const std::string& payload, bool& repeated) {
    std::vector<std::set<std::string> > keys;
    const Json::parser_callback_t note = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == Json::parse_event_t::key && !keys.empty() &&
                   !keys.back().insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    return Json::parse(payload, note, false);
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
std::string HistoryTopic(const std::string& tagTopic) { return tagTopic + "/history"; }
std::string DeviceStatusTopic(const MqttSettings& mqtt, const Device& device) {
    return mqtt.topic + "/" + device.name + "/status";
}
std::string BridgeStatusTopic(const MqttSettings& mqtt) { return mqtt.topic + "/status"; }

std::string BufferTopic(const MqttSettings& mqtt) { return mqtt.topic + "/buffer"; }

std::string BufferPayload(std::size_t waiting, std::uint64_t dropped) {
    return Json{{"waiting", waiting}, {"dropped", dropped}}.dump();
}

std::string ValuePayload(const BridgeTag& tag, const Reading& reading, const std::string& time) {
    const bool good = reading.quality == Quality::Good && reading.value;
    Json payload = {{"value", good ? ValueJson(*reading.value) : Json(nullptr)},
                    {"quality", QualityName(good ? Quality::Good : reading.quality)}};
    if (!good) payload["reason"] = reading.reason;
    if (!tag.tag.engineering.unit.empty()) payload["unit"] = tag.tag.engineering.unit;
    payload["address"] = tag.address;
    payload["type"] = tag.type;
    payload["time"] = time;
    return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool Writable(const BridgeTag& tag) {
    const ModbusTable table = tag.tag.address.entity.table;
    return !tag.tag.engineering.readOnly &&
           (table == ModbusTable::Coils || table == ModbusTable::HoldingRegisters);
}

Result<std::string> SetValueText(const BridgeTag& tag, const std::string& payload) {
    if (tag.tag.engineering.readOnly) return Failure{tag.address + " is read-only (access=ro)"};
    if (!Writable(tag))
        return Failure{tag.address + " is an input: inputs cannot be written over Modbus"};
    if (const auto tooBig = SizeRefusal(payload)) return Failure{*tooBig};
    if (Nesting(payload) > kMostSetDepth)
        return Failure{"the payload nests deeper than " + std::to_string(kMostSetDepth) +
                       " levels; it is a value, or {\"value\": ...}"};
    bool repeated = false;
    const Json parsed = ParseSet(payload, repeated);
    if (repeated) return Failure{"the payload has a key twice"};
    // A bare text that is no JSON is the value itself, as write takes it (Pump1, 0x04D2).
    Json value = parsed.is_discarded() ? Json(payload) : parsed;
    if (value.is_object()) {
        if (!value.contains("value") || value.size() != 1)
            return Failure{"the payload is a value, or {\"value\": ...}"};
        value = value["value"];
    }
    if (value.is_boolean()) {
        if (!tag.tag.isBit())
            return Failure{std::string(value.get<bool>() ? "true" : "false") + " is a bit's; " +
                           tag.address + " is " + tag.type};
        return std::string(value.get<bool>() ? "1" : "0");
    }
    if (value.is_number()) return value.dump();
    if (value.is_string()) return value.get<std::string>();
    return Failure{"the payload is a value, or {\"value\": ...}"};
}

std::optional<std::string> SizeRefusal(const std::string& payload) {
    if (payload.size() <= kMostSetBytes) return std::nullopt;
    return "the payload has " + std::to_string(payload.size()) + " bytes; a set takes at most " +
           std::to_string(kMostSetBytes);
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
            {"availability",
             Json::array({{{"topic", BridgeStatusTopic(mqtt)}},
                          {{"topic", DeviceStatusTopic(mqtt, device)}},
                          {{"topic", state},
                           {"value_template",
                            "{{ 'online' if value_json.quality == 'good' else 'offline' }}"}}})},
            {"availability_mode", "all"},
            {"payload_available", "online"},
            {"payload_not_available", "offline"},
            {"device", {{"identifiers", Json::array({id})}, {"name", device.name}}},
        };
        if (!tag.tag.engineering.unit.empty())
            config["unit_of_measurement"] = tag.tag.engineering.unit;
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
            const NumberRange range = RangeOf(tag.tag);
            config["command_topic"] = state + "/set";
            config["mode"] = "box";
            config["min"] = range.min;
            config["max"] = range.max;
            config["step"] = range.step;
        }
        if (kind == "text") {
            config["command_topic"] = state + "/set";
            // As JSON, so that a text that reads as a number or true stays a text.
            config["command_template"] = "{{ {'value': value} | tojson }}";
            if (tag.tag.type.type == ValueType::Hex) {
                config["pattern"] = "0x[0-9A-Fa-f]{4}";
            } else {
                config["max"] = tag.tag.type.length;
            }
        }
        messages.push_back(
            {mqtt.discovery + "/" + kind + "/" + id + "/" + DiscoveryId(tag.name) + "/config",
             config.dump(-1, ' ', false, Json::error_handler_t::replace)});
    }
    return messages;
}

}  // namespace plcmodbus::bridge
