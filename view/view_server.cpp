#include "view/view_server.h"

#include <civetweb.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "module/own_module.h"
#include "view/page.h"

namespace plcmodbus::view {

namespace {

using Json = nlohmann::json;
using std::chrono::steady_clock;

constexpr std::size_t kMostBody = 4096;  // a write's request: a tag's name and a value
// A viewer is sent what changed at most this often: the latest, however fast it changes.
constexpr std::chrono::milliseconds kViewerPace{200};
// A viewer that has had nothing for this long gets a comment, so that a gone one is found.
constexpr std::chrono::seconds kKeepAlive{15};

// The same time whatever the text: a guess learns nothing from how long a refusal took.
bool SameText(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

std::string Header(const mg_connection* conn, const char* name) {
    const char* value = mg_get_header(conn, name);
    return value ? value : "";
}

// Headers every answer carries: nothing framed, sniffed, cached or told where it came from
// (the address holds the token); the page's own inline code and nothing else runs.
constexpr const char* kSafeHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src "
    "'unsafe-inline'; connect-src 'self'; img-src data:; frame-ancestors 'none'\r\n";

void Answer(mg_connection* conn, int status, const char* type, const std::string& body) {
    const char* reason = status == 200   ? "OK"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                         : status == 413 ? "Payload Too Large"
                                         : "Bad Request";
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %s\r\n%sConnection: "
              "close\r\n\r\n",
              status, reason, type, std::to_string(body.size()).c_str(), kSafeHeaders);
    mg_write(conn, body.data(), body.size());
}

class CivetServer : public ViewServer {
public:
    CivetServer(const ServerSettings& settings, ViewState& state, Writer writer)
        : settings_(settings), state_(state), writer_(std::move(writer)) {}
    ~CivetServer() override {
        state_.stop();  // every viewer's wait ends
        if (context_) mg_stop(context_);
        mg_exit_library();
    }

    Result<void> start() {
        // An IPv6 address is written in brackets before its port.
        const std::string host = settings_.host.find(':') != std::string::npos
                                     ? "[" + settings_.host + "]"
                                     : settings_.host;
        const std::string ports =
            host + ":" + std::to_string(settings_.port) + (settings_.tls ? "s" : "");
        const std::string threads = std::to_string(kMostViewers + 4);
        const char* options[] = {"listening_ports",
                                 ports.c_str(),
                                 "num_threads",
                                 threads.c_str(),
                                 "request_timeout_ms",
                                 "10000",
                                 "enable_directory_listing",
                                 "no",
                                 nullptr};
        mg_callbacks callbacks{};
        callbacks.log_message = [](const mg_connection*, const char*) { return 1; };  // quiet
        callbacks.init_ssl = [](void* ssl, void* self) {
            auto& server = *static_cast<CivetServer*>(self);
            const Result<void> prepared = server.settings_.tls(ssl);
            if (!prepared) server.tlsError_ = prepared.error();
            return prepared ? 1 : -1;
        };
        context_ = mg_start(&callbacks, this, options);
        if (!context_)
            return Failure{tlsError_.empty()
                               ? "cannot listen on " +
                                     ports.substr(0, ports.size() - (settings_.tls ? 1 : 0))
                               : tlsError_};
        std::array<mg_server_port, 4> listening{};
        if (mg_get_server_ports(context_, static_cast<int>(listening.size()), listening.data()) < 1)
            return Failure{"cannot tell which port it listens on"};
        port_ = listening[0].port;
        const std::string at = host + ":" + std::to_string(port_);
        hosts_ = {at};
        if (settings_.host == "127.0.0.1" || settings_.host == "::1")
            hosts_.insert("localhost:" + std::to_string(port_));
        scheme_ = settings_.tls ? "https://" : "http://";
        origin_ = scheme_ + at;
        mg_set_request_handler(context_, "/", Handle, this);
        return {};
    }

    std::string address() const override { return origin_ + "/?token=" + settings_.token; }

private:
    static int Handle(mg_connection* conn, void* self) {
        static_cast<CivetServer*>(self)->handle(conn);
        return 1;
    }

    // A name the view answers to: one it listens on (localhost too, on loopback), or, when
    // it listens on every address, any address written as digits with its port. A DNS name
    // it was not given is refused: that is how a page rebinds a name to this machine.
    bool answersTo(const std::string& host) const {
        if (hosts_.count(host)) return true;
        if (settings_.host != "0.0.0.0") return false;
        const std::string port = ":" + std::to_string(port_);
        if (!host.ends_with(port)) return false;
        const std::string address = host.substr(0, host.size() - port.size());
        return !address.empty() && address.find_first_not_of("0123456789.") == std::string::npos;
    }

    // Why the request is refused, or nothing.
    std::string refusal(const mg_connection* conn, const mg_request_info& request) const {
        const std::string host = Header(conn, "Host");
        if (!answersTo(host)) return "the request names another host than this view's";
        // The page's own origin is the host it was opened by.
        const std::string origin = Header(conn, "Origin");
        if (!origin.empty() && origin != scheme_ + host)
            return "the request comes from another page";
        std::array<char, 128> token{};
        const char* query = request.query_string ? request.query_string : "";
        if (mg_get_var(query, std::strlen(query), "token", token.data(), token.size()) <= 0 ||
            !SameText(token.data(), settings_.token))
            return "the request lacks the view's token";
        return {};
    }

    void handle(mg_connection* conn) {
        const mg_request_info* request = mg_get_request_info(conn);
        if (const std::string why = refusal(conn, *request); !why.empty())
            return Answer(conn, 403, "text/plain; charset=utf-8", why + "\n");
        const std::string path = request->local_uri ? request->local_uri : "";
        const std::string method = request->request_method ? request->request_method : "";
        if (path == "/write")
            return method == "POST" ? write(conn, *request)
                                    : Answer(conn, 405, "text/plain", "POST\n");
        if (method != "GET") return Answer(conn, 405, "text/plain", "GET\n");
        if (path == "/") return Answer(conn, 200, "text/html; charset=utf-8", page());
        if (path == "/catalogue") return Answer(conn, 200, "application/json", state_.catalogue());
        if (path == "/state")
            return Answer(conn, 200, "application/json", state_.changesSince(0).json);
        if (path == "/events") return events(conn);
        if (path == "/tags")
            return Answer(conn, 200, "text/tab-separated-values; charset=utf-8", state_.tagList());
        Answer(conn, 404, "text/plain", "no such page\n");
    }

    // The page with the plant written into it, as a script may hold it: every '<' escaped,
    // so that no name can close the script.
    std::string page() const {
        std::string catalogue = state_.catalogue(kTagsInPage);
        for (std::size_t at = 0; (at = catalogue.find('<', at)) != std::string::npos;)
            catalogue.replace(at, 1, "\\u003c");
        std::string text(Page());
        constexpr std::string_view kMarker = "/*CATALOGUE*/null";
        if (const auto at = text.find(kMarker); at != std::string::npos)
            text.replace(at, kMarker.size(), catalogue);
        return text;
    }

    // Server-sent events: everything first, then what changed, at the viewer's own pace.
    void events(mg_connection* conn) {
        mg_printf(conn,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n%sConnection: "
                  "close\r\n\r\n",
                  kSafeHeaders);
        std::optional<std::uint64_t> sent;  // the version the viewer has
        auto quiet = steady_clock::now();
        while (!state_.stopped()) {
            if (!sent || state_.version() != *sent) {
                const Changes changes = state_.changesSince(sent.value_or(0));
                const std::string event = "data: " + changes.json + "\n\n";
                if (mg_write(conn, event.data(), event.size()) <= 0) return;  // gone
                sent = changes.version;
                quiet = steady_clock::now();
            } else if (steady_clock::now() - quiet > kKeepAlive) {
                if (mg_write(conn, ":\n\n", 3) <= 0) return;
                quiet = steady_clock::now();
            }
            std::this_thread::sleep_for(kViewerPace);
            state_.waitBeyond(*sent, steady_clock::now() + kKeepAlive);
        }
    }

    void write(mg_connection* conn, const mg_request_info& request) {
        // Only the page itself writes: a form of another site sends its own Origin, and a
        // request without one is no page's.
        if (Header(conn, "Origin") != scheme_ + Header(conn, "Host"))
            return Answer(
                conn, 403, "application/json",
                Json{{"ok", false}, {"error", "a write comes from the view's page"}}.dump());
        if (!settings_.allowWrite)
            return Answer(conn, 403, "application/json",
                          Json{{"ok", false},
                               {"error", "this view does not write: start it with --allow-write"}}
                              .dump());
        if (request.content_length < 0 ||
            request.content_length > static_cast<long long>(kMostBody))
            return Answer(conn, 413, "application/json",
                          Json{{"ok", false}, {"error", "a write is a tag and a value"}}.dump());
        std::string body(static_cast<std::size_t>(request.content_length), '\0');
        std::size_t got = 0;
        while (got < body.size()) {
            const int n = mg_read(conn, body.data() + got, body.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        body.resize(got);
        const Json asked = Json::parse(body, nullptr, false);
        const auto text = [&](const char* key) {
            return asked.is_object() && asked.contains(key) && asked[key].is_string()
                       ? asked[key].get<std::string>()
                       : std::string();
        };
        const std::string device = text("device"), tag = text("tag"), value = text("value");
        const auto place = state_.place(device, tag);
        if (!place)
            return Answer(
                conn, 400, "application/json",
                Json{{"ok", false}, {"error", "no tag " + tag + " in device " + device}}.dump(
                    -1, ' ', false, Json::error_handler_t::replace));
        const std::uint64_t before = state_.answers(place->first, place->second);
        const mg_request_info* info = mg_get_request_info(conn);
        writer_(place->first, tag, value,
                "the view at " + origin_ + " (" + std::string(info->remote_addr) + ")");
        const auto answer = state_.waitAnswer(place->first, place->second, before,
                                              steady_clock::now() + settings_.answerWait);
        const Json result =
            !answer           ? Json{{"ok", false}, {"error", "no answer from the device in time"}}
            : answer->empty() ? Json{{"ok", true}}
                              : Json{{"ok", false}, {"error", *answer}};
        Answer(conn, 200, "application/json",
               result.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    ServerSettings settings_;
    ViewState& state_;
    Writer writer_;
    mg_context* context_ = nullptr;
    int port_ = 0;
    std::set<std::string> hosts_;
    std::string scheme_;  // "http://" or "https://"
    std::string origin_;
    std::string tlsError_;  // why TLS could not be readied
};

// With TLS civetweb loads OpenSSL itself, as its build on this system does, by names that
// the view's two modules answer to once they are loaded.
Result<void> OpenSslNames() {
#if defined(PLC_OPENSSL_CRYPTO_MODULE) && defined(PLC_OPENSSL_SSL_MODULE)
    for (const char* path : {PLC_OPENSSL_CRYPTO_MODULE, PLC_OPENSSL_SSL_MODULE})
        if (const auto loaded =
                module::OwnModuleEntry(path, "PlcModbusOpenSslNames", "TLS for the page");
            !loaded)
            return Failure{loaded.error()};
#endif
    return {};
}

}  // namespace

std::string RandomToken() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

Result<std::unique_ptr<ViewServer>> ViewServer::Start(const ServerSettings& settings,
                                                      ViewState& state, Writer writer) {
    if (settings.tls) {
        if (const auto names = OpenSslNames(); !names) return Failure{names.error()};
    }
    // Every start counts, and the last server gone lets the library go.
    const unsigned features = mg_init_library(settings.tls ? MG_FEATURES_SSL : 0);
    if (settings.tls && !(features & MG_FEATURES_SSL)) {
        mg_exit_library();
        return Failure{"TLS for the page: civetweb cannot load OpenSSL"};
    }
    auto server = std::make_unique<CivetServer>(settings, state, std::move(writer));
    if (const auto started = server->start(); !started) return Failure{started.error()};
    return std::unique_ptr<ViewServer>(std::move(server));
}

}  // namespace plcmodbus::view
