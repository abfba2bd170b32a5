#include "bridge/sparkplug.h"

#include <type_traits>
#include <variant>

#include "sparkplug_b.pb.h"

namespace plcmodbus::bridge::sparkplug {

namespace {

using Payload = plcmodbus::sparkplug::Payload;

void AddProperty(Payload::Metric& metric, const std::string& key, const std::string& value) {
    auto* properties = metric.mutable_properties();
    properties->add_keys(key);
    auto* v = properties->add_values();
    v->set_type(static_cast<std::uint32_t>(DataType::String));
    v->set_string_value(value);
}

// The reading's value in the metric, by the metric's datatype; null without one.
void SetValue(Payload::Metric& metric, DataType type, const Reading& reading) {
    if (!reading.value || reading.quality != Quality::Good) {
        metric.set_is_null(true);
        return;
    }
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                metric.set_boolean_value(v);
            } else if constexpr (std::is_same_v<T, protocol::HexWord>) {
                metric.set_int_value(v.word);
            } else if constexpr (std::is_same_v<T, protocol::Text>) {
                metric.set_string_value(v.bytes);
            } else if (type == DataType::Double) {
                metric.set_double_value(static_cast<double>(v));
            } else if (type == DataType::Float) {
                metric.set_float_value(static_cast<float>(v));
            } else if (type == DataType::Int64 || type == DataType::UInt64) {
                // Signed values travel as their two's complement, as Sparkplug sends them.
                metric.set_long_value(static_cast<std::uint64_t>(v));
            } else {
                metric.set_int_value(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
            }
        },
        *reading.value);
}

std::string Encoded(const Payload& payload) {
    std::string bytes;
    payload.SerializeToString(&bytes);
    return bytes;
}

// A node's birth or death: its bdSeq, which ties the two together.
Payload WithBirthSequence(std::uint64_t bdSeq, std::uint64_t time) {
    Payload payload;
    payload.set_timestamp(time);
    auto* sequence = payload.add_metrics();
    sequence->set_name("bdSeq");
    sequence->set_timestamp(time);
    sequence->set_datatype(static_cast<std::uint32_t>(DataType::Int64));
    sequence->set_long_value(bdSeq);
    return payload;
}

void AddCounts(Payload& payload, BufferCounts counts, std::uint64_t time) {
    for (const auto& [name, value] : {std::pair{"Buffer/Waiting", counts.waiting},
                                      std::pair{"Buffer/Dropped", counts.dropped}}) {
        auto* metric = payload.add_metrics();
        metric->set_name(name);
        metric->set_timestamp(time);
        metric->set_datatype(static_cast<std::uint32_t>(DataType::UInt64));
        metric->set_long_value(value);
    }
}

}  // namespace

DataType DataTypeOf(const BridgeTag& tag) {
    if (tag.tag.isBit()) return DataType::Boolean;
    if (tag.tag.engineering.scaled()) return DataType::Double;
    switch (tag.tag.type.type) {
        case ValueType::S16: return DataType::Int16;
        case ValueType::S32: return DataType::Int32;
        case ValueType::S64: return DataType::Int64;
        case ValueType::U32: return DataType::UInt32;
        case ValueType::U64: return DataType::UInt64;
        case ValueType::F32: return DataType::Float;
        case ValueType::F64: return DataType::Double;
        case ValueType::String: return DataType::String;
        default: return DataType::UInt16;  // u16 and hex words
    }
}

std::string Topic(const Names& names, std::string_view type, std::string_view device) {
    std::string topic = "spBv1.0/" + names.group + "/" + std::string(type) + "/" + names.node;
    if (!device.empty()) topic += "/" + std::string(device);
    return topic;
}

std::string NodeBirth(std::uint64_t bdSeq, std::uint64_t seq, std::uint64_t time,
                      BufferCounts counts) {
    Payload payload = WithBirthSequence(bdSeq, time);
    payload.set_seq(seq);
    auto* rebirth = payload.add_metrics();
    rebirth->set_name("Node Control/Rebirth");
    rebirth->set_timestamp(time);
    rebirth->set_datatype(static_cast<std::uint32_t>(DataType::Boolean));
    rebirth->set_boolean_value(false);
    AddCounts(payload, counts, time);
    return Encoded(payload);
}

std::string NodeData(BufferCounts counts, std::uint64_t seq, std::uint64_t time) {
    Payload payload;
    payload.set_timestamp(time);
    payload.set_seq(seq);
    AddCounts(payload, counts, time);
    return Encoded(payload);
}

std::string NodeDeath(std::uint64_t bdSeq, std::uint64_t time) {
    return Encoded(WithBirthSequence(bdSeq, time));
}

std::string DeviceBirth(const Device& device, const std::vector<std::optional<Reading>>& current,
                        std::uint64_t seq, std::uint64_t time) {
    Payload payload;
    payload.set_timestamp(time);
    payload.set_seq(seq);
    for (std::size_t i = 0; i < device.tags.size(); ++i) {
        const BridgeTag& tag = device.tags[i];
        auto* metric = payload.add_metrics();
        const DataType type = DataTypeOf(tag);
        metric->set_name(tag.name);
        metric->set_timestamp(time);
        metric->set_datatype(static_cast<std::uint32_t>(type));
        SetValue(*metric, type, i < current.size() && current[i] ? *current[i] : Reading{});
        if (i >= current.size() || !current[i]) metric->set_is_null(true);
        AddProperty(*metric, "address", tag.address);
        AddProperty(*metric, "type", tag.type);
        if (!tag.tag.engineering.unit.empty())
            AddProperty(*metric, "engUnit", tag.tag.engineering.unit);
    }
    return Encoded(payload);
}

std::string DeviceData(const Device& device, const std::vector<Change>& changes, std::uint64_t seq,
                       std::uint64_t time, bool historical) {
    Payload payload;
    payload.set_timestamp(time);
    payload.set_seq(seq);
    for (const Change& change : changes) {
        if (change.tag >= device.tags.size()) continue;
        const BridgeTag& tag = device.tags[change.tag];
        auto* metric = payload.add_metrics();
        const DataType type = DataTypeOf(tag);
        metric->set_name(tag.name);
        metric->set_timestamp(change.time);
        metric->set_datatype(static_cast<std::uint32_t>(type));
        if (historical) metric->set_is_historical(true);
        SetValue(*metric, type, change.reading);
    }
    return Encoded(payload);
}

std::string DeviceDeath(std::uint64_t seq, std::uint64_t time) {
    Payload payload;
    payload.set_timestamp(time);
    payload.set_seq(seq);
    return Encoded(payload);
}

std::string Restamped(std::string_view bytes, std::uint64_t seq, std::uint64_t time) {
    Payload payload;
    payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    payload.set_seq(seq);
    payload.set_timestamp(time);
    return Encoded(payload);
}

std::vector<std::pair<std::string, std::string>> CommandValues(std::string_view bytes) {
    std::vector<std::pair<std::string, std::string>> values;
    Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return values;
    for (const auto& m : payload.metrics()) {
        std::optional<protocol::Value> v;
        const auto type = static_cast<DataType>(m.datatype());
        switch (m.value_case()) {
            case Payload::Metric::kBooleanValue: v = m.boolean_value(); break;
            case Payload::Metric::kFloatValue: v = m.float_value(); break;
            case Payload::Metric::kDoubleValue: v = m.double_value(); break;
            case Payload::Metric::kStringValue: v = protocol::Text{m.string_value()}; break;
            case Payload::Metric::kIntValue:
                // Signed types travel as their two's complement.
                if (type == DataType::Int16 || type == DataType::Int32)
                    v = std::int64_t{static_cast<std::int32_t>(m.int_value())};
                else
                    v = std::uint64_t{m.int_value()};
                break;
            case Payload::Metric::kLongValue:
                if (type == DataType::Int64)
                    v = static_cast<std::int64_t>(m.long_value());
                else
                    v = std::uint64_t{m.long_value()};
                break;
            default: break;
        }
        if (v) values.emplace_back(m.name(), protocol::ValueText(*v));
    }
    return values;
}

bool AsksRebirth(std::string_view bytes) {
    Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
    for (const auto& metric : payload.metrics())
        if (metric.name() == "Node Control/Rebirth" && metric.has_boolean_value() &&
            metric.boolean_value())
            return true;
    return false;
}

}  // namespace plcmodbus::bridge::sparkplug
