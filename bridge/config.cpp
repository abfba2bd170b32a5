#include "bridge/config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "export/exported_tags.h"

namespace plcmodbus::bridge {

namespace {

namespace fs = std::filesystem;

struct Reader {
    std::string file;

    Failure at(const toml::node& node, const std::string& why) const {
        return Failure{file + ":" + std::to_string(node.source().begin.line) + ": " + why};
    }

    // Every key of `table` is one of `known`.
    Result<void> onlyKnown(const toml::table& table, std::initializer_list<std::string_view> known,
                           const std::string& where) const {
        for (const auto& [key, node] : table)
            if (std::find(known.begin(), known.end(), key.str()) == known.end())
                return at(node, "unknown key '" + std::string(key.str()) + "' in " + where);
        return {};
    }

    Result<std::string> text(const toml::table& table, std::string_view key, bool required,
                             std::string fallback, const std::string& where) const {
        const toml::node* node = table.get(key);
        if (!node) {
            if (required) return at(table, where + " has no '" + std::string(key) + "'");
            return fallback;
        }
        if (!node->is_string()) return at(*node, "'" + std::string(key) + "' is not a string");
        return std::string(*node->value<std::string>());
    }

    Result<int> number(const toml::table& table, std::string_view key, int fallback, int low,
                       int high) const {
        const toml::node* node = table.get(key);
        if (!node) return fallback;
        // Asked for as an integer only when it is one: a float such as 1e300 is no whole
        // number, and converting it would be undefined.
        const auto value = node->is_integer() ? node->value<std::int64_t>() : std::nullopt;
        if (!value || *value < low || *value > high)
            return at(*node, "'" + std::string(key) + "' is not a whole number from " +
                                 std::to_string(low) + " to " + std::to_string(high));
        return static_cast<int>(*value);
    }
};

fs::path Beside(const std::string& file, const std::string& path) {
    // A service's credentials are handed over in a folder only systemd knows beforehand.
    constexpr std::string_view kCredentials = "${CREDENTIALS_DIRECTORY}";
    if (path.starts_with(kCredentials)) {
        const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
        return fs::path(folder ? folder : "") /
               fs::path(path.substr(kCredentials.size())).relative_path();
    }
    const fs::path p(path);
    return p.is_absolute() ? p : fs::path(file).parent_path() / p;
}

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT].
Result<void> ParseBroker(const std::string& url, MqttSettings& mqtt) {
    std::string rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        mqtt.tls = true;
        mqtt.port = 8883;
    } else {
        return Failure{"'" + url + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"};
    }
    const auto target = protocol::ParseTarget(rest, {});
    const auto* tcp = target ? std::get_if<protocol::TcpTarget>(&*target) : nullptr;
    if (!tcp || tcp->framing != protocol::FrameFormat::Mbap || tcp->tls)
        return Failure{"'" + url + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"};
    mqtt.host = tcp->host;
    if (rest.find(':') != std::string::npos && rest.back() != ']') mqtt.port = std::stoi(tcp->port);
    return {};
}

Result<std::string> ReadPassword(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return Failure{"cannot read the password file " + path.string()};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

Result<MqttSettings> ReadMqtt(const Reader& r, const toml::table& table) {
    MqttSettings mqtt;
    if (table.get("password"))
        return r.at(*table.get("password"),
                    "a password is never written in the file: give password_file");
    if (auto known = r.onlyKnown(
            table,
            {"broker", "topic", "client_id", "username", "password_file", "discovery", "heartbeat",
             "set_max_age", "ca", "cert", "key", "payload", "group", "edge_node"},
            "[mqtt]");
        !known)
        return Failure{known.error()};
    const auto broker = r.text(table, "broker", true, "", "[mqtt]");
    if (!broker) return Failure{broker.error()};
    if (auto parsed = ParseBroker(*broker, mqtt); !parsed)
        return r.at(*table.get("broker"), parsed.error());
    const std::pair<std::string_view, std::string*> texts[] = {{"topic", &mqtt.topic},
                                                               {"client_id", &mqtt.clientId},
                                                               {"username", &mqtt.username},
                                                               {"discovery", &mqtt.discovery},
                                                               {"ca", &mqtt.ca},
                                                               {"cert", &mqtt.cert},
                                                               {"key", &mqtt.key}};
    for (const auto& [key, into] : texts) {
        const auto value = r.text(table, key, false, *into, "[mqtt]");
        if (!value) return Failure{value.error()};
        *into = *value;
    }
    for (std::string* file : {&mqtt.ca, &mqtt.cert, &mqtt.key})
        if (!file->empty()) *file = Beside(r.file, *file).string();
    if (mqtt.topic.empty() || TopicLevel(mqtt.topic) != mqtt.topic)
        return r.at(*table.get("topic"),
                    "the topic prefix must be a topic level without +, # or /");
    if (!mqtt.discovery.empty() && TopicLevel(mqtt.discovery) != mqtt.discovery)
        return r.at(*table.get("discovery"),
                    "the discovery prefix must be a topic level without +, # or /");
    const auto heartbeat = r.number(table, "heartbeat", 60, 1, 86'400);
    if (!heartbeat) return Failure{heartbeat.error()};
    mqtt.heartbeatSeconds = *heartbeat;
    const auto maxAge = r.number(table, "set_max_age", 5, 1, 3'600);
    if (!maxAge) return Failure{maxAge.error()};
    mqtt.setMaxAgeSeconds = *maxAge;
    const auto payload = r.text(table, "payload", false, "json", "[mqtt]");
    if (!payload) return Failure{payload.error()};
    if (*payload != "json" && *payload != "sparkplug")
        return r.at(*table.get("payload"), "payload is \"json\" or \"sparkplug\"");
    mqtt.sparkplug = *payload == "sparkplug";
    const auto group = r.text(table, "group", false, mqtt.topic, "[mqtt]");
    const auto node = r.text(table, "edge_node", false, TopicLevel(mqtt.clientId), "[mqtt]");
    if (!group || !node) return Failure{group ? node.error() : group.error()};
    if (group->empty() || TopicLevel(*group) != *group || node->empty() ||
        TopicLevel(*node) != *node)
        return r.at(table, "group and edge_node are topic levels without +, # or /");
    mqtt.group = *group;
    mqtt.edgeNode = *node;
    const auto passwordFile = r.text(table, "password_file", false, "", "[mqtt]");
    if (!passwordFile) return Failure{passwordFile.error()};
    if (!passwordFile->empty()) {
        const auto password = ReadPassword(Beside(r.file, *passwordFile));
        if (!password) return r.at(*table.get("password_file"), password.error());
        mqtt.password = *password;
    }
    return mqtt;
}

// The line settings of a device, by the table the command line binds its options from.
Result<void> ReadLineSettings(const Reader& r, const toml::table& table,
                              protocol::LineSettings& line) {
    for (const auto& [key, node] : table) {
        const protocol::LineSetting* setting = protocol::FindLineSetting(key.str());
        if (!setting) continue;
        std::string text;
        if (setting->valueName.empty()) {
            if (!node.is_boolean())
                return r.at(node, "'" + std::string(key.str()) + "' is true or false");
            text = *node.value<bool>() ? "true" : "false";
        } else if (node.is_integer()) {
            text = std::to_string(*node.value<std::int64_t>());
        } else if (node.is_string()) {
            text = *node.value<std::string>();
        } else {
            return r.at(node, "'" + std::string(key.str()) + "' is a number or a text");
        }
        if (setting->valueName == "FILE") text = Beside(r.file, text).string();
        if (auto set = setting->set(line, text); !set)
            return r.at(node, "'" + std::string(key.str()) + "': " + set.error());
    }
    return {};
}

Result<Device> ReadDevice(const Reader& r, const toml::table& table) {
    Device device;
    for (const auto& [key, node] : table) {
        constexpr std::string_view kOwn[] = {"name", "target", "unit", "tags", "interval"};
        if (std::find(std::begin(kOwn), std::end(kOwn), key.str()) == std::end(kOwn) &&
            !protocol::FindLineSetting(key.str()))
            return r.at(node, "unknown key '" + std::string(key.str()) +
                                  "' in [[device]]: it takes name, target, unit, tags, "
                                  "interval and the line settings of read --help");
    }
    if (auto line = ReadLineSettings(r, table, device.line); !line) return Failure{line.error()};
    const auto name = r.text(table, "name", true, "", "a [[device]]");
    if (!name) return Failure{name.error()};
    if (name->empty() || TopicLevel(*name) != *name)
        return r.at(*table.get("name"), "a device's name must be a topic level without +, # or /");
    if (*name == "status")
        return r.at(*table.get("name"),
                    "a device cannot be named 'status': the bridge's own "
                    "status has that topic");
    device.name = *name;
    const auto target = r.text(table, "target", true, "", "device '" + *name + "'");
    if (!target) return Failure{target.error()};
    const auto parsed = protocol::ParseTarget(*target, device.line.serial);
    if (!parsed) return r.at(*table.get("target"), parsed.error());
    if (auto fits = protocol::CheckLineSettings(device.line, *parsed, false); !fits)
        return r.at(*table.get("target"), fits.error());
    device.target = *parsed;
    const auto unit = r.number(table, "unit", 1, 0, 255);
    const auto interval = r.number(table, "interval", 1000, 10, 86'400'000);
    for (const auto* n : {&unit, &interval})
        if (!*n) return Failure{n->error()};
    device.unit = *unit;
    device.intervalMs = *interval;
    const auto tags = r.text(table, "tags", true, "", "device '" + *name + "'");
    if (!tags) return Failure{tags.error()};
    std::istream none(nullptr);
    const auto opened = report::OpenInputs({Beside(r.file, *tags).string()}, none);
    if (!opened) return r.at(*table.get("tags"), opened.error());
    const exporting::ExportedList list = exporting::ReadExportedTags(*opened, {}, {});
    // The tag list's own line, where the mistake is to be mended.
    if (!list.problems.empty())
        return Failure{Beside(r.file, *tags).string() + ": " + list.problems.front() +
                       " (the tags of device '" + *name + "')"};
    if (list.readError) return r.at(*table.get("tags"), "cannot read " + *tags);
    if (list.tags.empty()) return r.at(*table.get("tags"), *tags + " has no tag");
    // The device's own topics under it are taken: a tag of such a name is renamed.
    std::set<std::string> levels = DeviceLevels();
    for (const exporting::ExportedTag& t : list.tags)
        device.tags.push_back(
            {t.tag, t.address, TypeName(t.tag.type), UniqueTopicLevel(t.name, levels)});
    return device;
}

}  // namespace

std::string TopicLevel(std::string_view name) {
    std::string level(name);
    for (char& c : level)
        if (c == '+' || c == '#' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return level;
}

std::string UniqueTopicLevel(std::string_view name, std::set<std::string>& taken) {
    std::string level = TopicLevel(name);
    for (int n = 2; !taken.insert(level).second; ++n)
        level = TopicLevel(name) + "_" + std::to_string(n);
    return level;
}

Result<BufferSettings> ReadBuffer(const Reader& r, const toml::node* node) {
    BufferSettings buffer;
    const fs::path file(r.file);
    const char* state = std::getenv("STATE_DIRECTORY");
    const fs::path folder = state && *state ? fs::path(state) : file.parent_path();
    buffer.path = (folder / (file.stem().string() + ".buffer.sqlite")).string();
    if (!node) return buffer;
    const toml::table* table = node->as_table();
    if (!table) return r.at(*node, "buffer is a table: { path, max_changes, max_bytes, rate }");
    if (auto known =
            r.onlyKnown(*table, {"path", "max_changes", "max_bytes", "rate"}, "the buffer");
        !known)
        return Failure{known.error()};
    const auto path = r.text(*table, "path", false, "", "the buffer");
    if (!path) return Failure{path.error()};
    if (!path->empty()) buffer.path = Beside(r.file, *path).string();
    const auto changes = r.number(
        *table, "max_changes", static_cast<int>(BufferSettings::kDefaultChanges), 1, 100'000'000);
    if (!changes) return Failure{changes.error()};
    const auto bytes = r.number(
        *table, "max_bytes", static_cast<int>(BufferSettings::kDefaultBytes), 1024, 2'000'000'000);
    if (!bytes) return Failure{bytes.error()};
    const auto rate = r.number(*table, "rate", 1000, 1, 1'000'000);
    if (!rate) return Failure{rate.error()};
    buffer.maxChanges = static_cast<std::size_t>(*changes);
    buffer.maxBytes = static_cast<std::size_t>(*bytes);
    buffer.rate = *rate;
    return buffer;
}

Result<BridgeConfig> ReadBridgeConfig(const std::string& path) {
    const Reader r{path};
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        return Failure{path + ":" + std::to_string(error.source().begin.line) + ": " +
                       std::string(error.description())};
    }
    if (auto known = r.onlyKnown(root, {"mqtt", "device", "buffer", "record"}, "the file"); !known)
        return Failure{known.error()};
    BridgeConfig config;
    auto buffer = ReadBuffer(r, root.get("buffer"));
    if (!buffer) return Failure{buffer.error()};
    config.buffer = std::move(*buffer);
    const auto record = r.text(root, "record", false, "", "the file");
    if (!record) return Failure{record.error()};
    if (!record->empty()) config.record = Beside(path, *record).string();
    const toml::table* mqtt = root["mqtt"].as_table();
    if (!mqtt) return Failure{path + ": there is no [mqtt] table"};
    auto settings = ReadMqtt(r, *mqtt);
    if (!settings) return Failure{settings.error()};
    config.mqtt = std::move(*settings);
    const toml::array* devices = root["device"].as_array();
    if (!devices || devices->empty()) return Failure{path + ": there is no [[device]]"};
    std::set<std::string> names;
    for (const toml::node& node : *devices) {
        const toml::table* table = node.as_table();
        if (!table) return r.at(node, "a device is a [[device]] table");
        auto device = ReadDevice(r, *table);
        if (!device) return Failure{device.error()};
        if (!names.insert(device->name).second)
            return r.at(*table, "two devices are named '" + device->name + "'");
        config.devices.push_back(std::move(*device));
    }
    return config;
}

}  // namespace plcmodbus::bridge
