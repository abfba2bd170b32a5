// The MQTT module: libmosquitto behind ClientProvider.
#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "mqtt/client.h"

namespace plcmodbus::mqtt {

namespace {

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

constexpr unsigned kMostInFlight = 100;

class MosquittoClient : public Client {
public:
    static Result<std::unique_ptr<Client>> Start(const Settings& settings, OnConnect onConnect,
                                                 OnMessage onMessage);
    ~MosquittoClient() override;
    bool connected() const override { return connected_; }
    bool publish(const std::string& topic, const std::string& payload, bool retain) override;
    int publishTracked(const std::string& topic, const std::string& payload, bool retain) override;
    bool delivered(int id) override;
    unsigned sessions() const override { return sessions_; }
    void subscribe(const std::string& pattern) override;
    void stop(const std::string& topic, const std::string& payload, bool retain) override;

private:
    MosquittoClient(const Settings& settings, OnConnect onConnect, OnMessage onMessage);
    // Logs `state` when it differs from the last one logged.
    void tell(const std::string& state);
    static void Connected(mosquitto*, void* self, int rc);
    static void Logged(mosquitto*, void* self, int level, const char* text);
    static void Disconnected(mosquitto*, void* self, int rc);
    static void Message(mosquitto*, void* self, const struct mosquitto_message* message);
    static void Published(mosquitto*, void* self, int mid);

    mosquitto* handle_ = nullptr;
    std::string broker_;
    std::function<void(const std::string&)> log_;
    std::mutex told_;
    std::string lastState_;
    std::atomic<bool> stopping_{false};
    OnConnect onConnect_;
    OnMessage onMessage_;
    std::function<std::pair<std::string, std::string>()> nextWill_;
    void setNextWill();
    std::atomic<bool> connected_{false};
    std::atomic<int> lastMid_{0}, lastPublished_{0};
    // Tracked messages the broker has not acknowledged yet, with the connection each went
    // out on; libmosquitto sends those of a lost one again, and their acknowledgement may
    // still come. Those of connections before the last are forgotten.
    std::mutex trackedMutex_;
    std::map<int, unsigned> tracked_;
    std::atomic<unsigned> sessions_{0};
};

}  // namespace

// A lost broker is tried again after 1 s, then 2, 4 ... up to 30 s.
constexpr int kFirstRetry = 1, kLastRetry = 30;

MosquittoClient::MosquittoClient(const Settings& settings, OnConnect onConnect, OnMessage onMessage)
    : broker_(std::string(settings.tls ? "mqtts://" : "mqtt://") + settings.host + ":" +
              std::to_string(settings.port)),
      log_(settings.log),
      onConnect_(std::move(onConnect)),
      onMessage_(std::move(onMessage)),
      nextWill_(settings.nextWill) {}

void MosquittoClient::setNextWill() {
    if (!nextWill_) return;
    const auto [topic, payload] = nextWill_();
    mosquitto_will_set(handle_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                       false);
}

void MosquittoClient::tell(const std::string& state) {
    if (!log_) return;
    {
        std::lock_guard lock(told_);
        if (state == lastState_) return;
        lastState_ = state;
    }
    log_("broker " + broker_ + ": " + state);
}

void MosquittoClient::Logged(mosquitto*, void* self, int level, const char* text) {
    auto* client = static_cast<MosquittoClient*>(self);
    if (!client->log_ || !text || !(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))) return;
    // libmosquitto's own words: the TLS failure's reason is told only here.
    client->tell(std::string("libmosquitto: ") + text + "; tried again up to every " +
                 std::to_string(kLastRetry) + " s");
}

Result<std::unique_ptr<Client>> MosquittoClient::Start(const Settings& s, OnConnect onConnect,
                                                       OnMessage onMessage) {
    static const Library library;
    std::unique_ptr<MosquittoClient> client(
        new MosquittoClient(s, std::move(onConnect), std::move(onMessage)));
    client->handle_ = mosquitto_new(OrNull(s.clientId), true, client.get());
    if (!client->handle_) return Failure{"MQTT: cannot make a client"};
    mosquitto* m = client->handle_;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // QoS 1 messages in flight, not waiting for acknowledgements: libmosquitto's 20 holds a
    // plant's values back by a round trip each (5 s behind at 10,000 values a second).
    mosquitto_max_inflight_messages_set(m, kMostInFlight);
    if (!s.username.empty()) mosquitto_username_pw_set(m, s.username.c_str(), OrNull(s.password));
    if (!s.willTopic.empty())
        mosquitto_will_set(m, s.willTopic.c_str(), static_cast<int>(s.willPayload.size()),
                           s.willPayload.data(), 1, true);
    client->setNextWill();
    if (s.tls) {
        // The broker is always verified: by the CA given, or the system's.
        const int rc = s.ca.empty() ? mosquitto_tls_set(m, nullptr, "/etc/ssl/certs",
                                                        OrNull(s.cert), OrNull(s.key), nullptr)
                                    : mosquitto_tls_set(m, s.ca.c_str(), nullptr, OrNull(s.cert),
                                                        OrNull(s.key), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return Failure{std::string("MQTT TLS: ") + mosquitto_strerror(rc)};
        mosquitto_tls_opts_set(m, 1, nullptr, nullptr);  // the certificate checked
    }
    mosquitto_connect_callback_set(m, Connected);
    mosquitto_disconnect_callback_set(m, Disconnected);
    mosquitto_message_callback_set(m, Message);
    mosquitto_publish_callback_set(m, Published);
    mosquitto_log_callback_set(m, Logged);
    mosquitto_reconnect_delay_set(m, kFirstRetry, kLastRetry, true);
    // The thread first, then the connection: libmosquitto's thread started after a connect
    // that failed waits for ever, and a broker not there at the start would never be
    // reached.
    if (const int loop = mosquitto_loop_start(m); loop != MOSQ_ERR_SUCCESS)
        return Failure{std::string("MQTT: ") + mosquitto_strerror(loop)};
    const int rc = mosquitto_connect_async(m, s.host.c_str(), s.port, 30);
    // A broker that is not there yet is tried again by the client's thread.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO)
        return Failure{"MQTT: cannot connect to " + s.host + ": " + mosquitto_strerror(rc)};
    if (rc == MOSQ_ERR_ERRNO)
        client->tell(std::string("not reached (") + std::strerror(errno) +
                     "); tried again up to every " + std::to_string(kLastRetry) + " s");
    return std::unique_ptr<Client>(std::move(client));
}

MosquittoClient::~MosquittoClient() {
    if (!handle_) return;
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, true);
    mosquitto_destroy(handle_);
}

void MosquittoClient::Connected(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MosquittoClient*>(self);
    if (rc != 0) {
        // The broker's CONNACK: 4 is a wrong user name or password, 5 not authorised.
        client->tell(std::string("refused: ") + mosquitto_connack_string(rc) +
                     "; tried again up to every " + std::to_string(kLastRetry) + " s");
        return;
    }
    client->tell("connected");
    {
        std::lock_guard lock(client->trackedMutex_);
        const unsigned previous = client->sessions_;
        std::erase_if(client->tracked_, [&](const auto& t) { return t.second < previous; });
    }
    ++client->sessions_;
    client->connected_ = true;
    if (client->onConnect_) client->onConnect_(*client);
}

void MosquittoClient::Disconnected(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MosquittoClient*>(self);
    client->connected_ = false;
    // libmosquitto's own reconnection would send the old will again: set the next one now
    // (not at a clean stop, which has no next connection).
    if (!client->stopping_) client->setNextWill();
    if (rc != 0 && !client->stopping_)
        client->tell(std::string("lost (") + mosquitto_strerror(rc) +
                     "); tried again up to every " + std::to_string(kLastRetry) + " s");
}

void MosquittoClient::Message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MosquittoClient*>(self);
    if (!client->onMessage_ || !message->topic) return;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    client->onMessage_(message->topic, payload, message->retain);
}

void MosquittoClient::Published(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MosquittoClient*>(self);
    client->lastPublished_ = mid;
    std::lock_guard lock(client->trackedMutex_);
    client->tracked_.erase(mid);
}

int MosquittoClient::publishTracked(const std::string& topic, const std::string& payload,
                                    bool retain) {
    if (!connected_) return 0;
    // Held while publishing, so that an acknowledgement that comes at once finds it.
    std::lock_guard lock(trackedMutex_);
    int mid = 0;
    const int rc = mosquitto_publish(handle_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS || mid == 0) return 0;
    tracked_[mid] = sessions_;
    return mid;
}

bool MosquittoClient::delivered(int id) {
    std::lock_guard lock(trackedMutex_);
    return tracked_.count(id) == 0;
}

bool MosquittoClient::publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_) return false;
    int mid = 0;
    const int rc = mosquitto_publish(handle_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, retain);
    if (rc == MOSQ_ERR_SUCCESS) lastMid_ = mid;
    return rc == MOSQ_ERR_SUCCESS;
}

void MosquittoClient::subscribe(const std::string& pattern) {
    mosquitto_subscribe(handle_, nullptr, pattern.c_str(), 1);
}

void MosquittoClient::stop(const std::string& topic, const std::string& payload, bool retain) {
    stopping_ = true;
    if (publish(topic, payload, retain)) {
        // Wait for the broker to take the last word before the clean disconnect.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (connected_ && lastPublished_ != lastMid_ &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, false);
}

namespace {
constexpr ClientProvider kProvider{MosquittoClient::Start};
}  // namespace

}  // namespace plcmodbus::mqtt

extern "C" const plcmodbus::mqtt::ClientProvider* PlcModbusMqttProvider() {
    return &plcmodbus::mqtt::kProvider;
}
