// An MQTT client on libmosquitto, which only this library includes: it connects in the
// background, comes back with a growing pause whenever the broker is lost, leaves a last
// will, and tells when it is connected, so that nothing is queued for a broker that is not
// there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "convert/result.h"

namespace plcmodbus::mqtt {

struct Settings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string ca, cert, key;  // TLS: the CA (empty: the system's), this side's certificate
    std::string clientId;
    std::string username, password;
    std::string willTopic, willPayload;  // retained, QoS 1
    // One line for each change of the connection's state (connected, refused, lost, each
    // with the broker, the reason and the next try) and for each of libmosquitto's own
    // warnings and errors; called from any thread.
    std::function<void(const std::string&)> log;
    // When set, the will for the next connection, asked before each one (Sparkplug's
    // NDEATH carries the bdSeq of the connection it ends): topic and payload, not retained.
    std::function<std::pair<std::string, std::string>()> nextWill;
};

class Client {
public:
    // Called from the client's own thread: once connected (again), and for each message.
    using OnConnect = std::function<void(Client&)>;
    // `retained`: the broker kept it from before this subscription, it was not sent now.
    using OnMessage =
        std::function<void(const std::string& topic, const std::string& payload, bool retained)>;

    virtual ~Client() = default;
    virtual bool connected() const = 0;
    // QoS 1; false when the broker is not there (nothing is queued for it).
    virtual bool publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    // The same, with a number that delivered() tells the broker's acknowledgement by; 0 when
    // the broker is not there.
    virtual int publishTracked(const std::string& topic, const std::string& payload,
                               bool retain) = 0;
    // The broker has acknowledged the message publishTracked numbered `id`.
    virtual bool delivered(int id) = 0;
    // Connections made so far: a message sent under another count may have been lost.
    virtual unsigned sessions() const = 0;
    virtual void subscribe(const std::string& pattern) = 0;
    // Publishes the last message, then disconnects cleanly, waiting at most a few seconds.
    virtual void stop(const std::string& topic, const std::string& payload,
                      bool retain = true) = 0;
};

// A client started in the background. libmosquitto (and the OpenSSL it brings) lives in a
// module of its own, loaded only by the bridge, so that no other command pays for it.
Result<std::unique_ptr<Client>> StartClient(const Settings& settings, Client::OnConnect onConnect,
                                            Client::OnMessage onMessage);

// What the module gives.
struct ClientProvider {
    Result<std::unique_ptr<Client>> (*start)(const Settings&, Client::OnConnect, Client::OnMessage);
};

}  // namespace plcmodbus::mqtt

// The module's one symbol.
extern "C" const plcmodbus::mqtt::ClientProvider* PlcModbusMqttProvider();
