// A bridge's file: the broker and the devices whose tag lists it publishes, read from TOML
// and refused as a whole, with the file, the line and the reason, before anything connects.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "convert/result.h"
#include "protocol/line_settings.h"
#include "protocol/target.h"
#include "protocol/value.h"

namespace plcmodbus::bridge {

struct MqttSettings {
    std::string host = "127.0.0.1";
    int port = 1883;
    bool tls = false;  // mqtts://
    std::string ca, cert, key;
    std::string topic = "plant";
    std::string clientId = "plc2modbus-bridge";
    std::string username;
    std::string password;  // read from password_file, never given in the file itself
    std::string discovery = "homeassistant";  // empty: no discovery
    int heartbeatSeconds = 60;
    // A set that waited longer for its device is refused as too old.
    int setMaxAgeSeconds = 5;
    // payload = "sparkplug": Sparkplug B under spBv1.0/GROUP/.../EDGE_NODE instead of JSON.
    bool sparkplug = false;
    std::string group;     // default: the topic
    std::string edgeNode;  // default: the client id
};

// A variable of a device: its tag, as listed, with the name its topic takes.
struct BridgeTag {
    protocol::Tag tag;
    std::string address;  // "%QW0", without its type
    std::string type;     // "f32"
    std::string name;     // a safe topic level, unique in its device
};

struct Device {
    std::string name;  // a safe topic level, unique in the file
    protocol::Target target;
    int unit = 1;
    int intervalMs = 1000;
    // Every setting a live command takes, under its command line's name: baud, parity,
    // timeout, drain, ca, ...
    protocol::LineSettings line;
    std::vector<BridgeTag> tags;
};

// Where the changes wait while the broker is away, how many, and how fast they follow once
// it is back.
struct BufferSettings {
    static constexpr std::size_t kDefaultChanges = 100'000;
    static constexpr std::size_t kDefaultBytes = 64 * 1024 * 1024;
    // Beside the file as NAME.buffer.sqlite, or in the service's state folder
    // ($STATE_DIRECTORY) when it has one, unless given.
    std::string path;
    std::size_t maxChanges = kDefaultChanges;
    std::size_t maxBytes = kDefaultBytes;
    int rate = 1000;  // stored changes sent a second
};

struct BridgeConfig {
    MqttSettings mqtt;
    BufferSettings buffer;
    std::string record;  // a recording of every change, when given
    std::vector<Device> devices;
};

// The file at `path`; its tag lists and password file are found beside it unless absolute.
Result<BridgeConfig> ReadBridgeConfig(const std::string& path);

// A topic level of `name`: what MQTT gives a meaning to (+, #, /) and control characters
// become '_'; empty stays empty.
std::string TopicLevel(std::string_view name);

// `name` as a topic level that is not yet in `taken`, with "_2", "_3", ... when it is; it is
// then taken. A device's own topics under it (status, set) start taken.
std::string UniqueTopicLevel(std::string_view name, std::set<std::string>& taken);
inline std::set<std::string> DeviceLevels() { return {"status", "set"}; }

}  // namespace plcmodbus::bridge
