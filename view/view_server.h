// The page of a view and its live updates over HTTP (civetweb), for this machine's browser
// or a control room's screen. Every request must carry the view's token, name the server
// by a name it listens on (Host: no DNS rebinding) and, when it says where it comes from,
// come from the page itself (Origin). Each viewer gets the latest state when it is ready
// for it, never a queue: a slow viewer, or many, never hold up the polling. A write is a
// POST from the page, only with --allow-write, carried out with write's checks. Over TLS a
// client may have to show a certificate as well.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "convert/result.h"
#include "view/view_state.h"

namespace plcmodbus::view {

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free one
    std::string token;
    bool allowWrite = false;
    // The longest wait for a write's answer.
    std::chrono::milliseconds answerWait{10'000};
    // Set: the page is served over TLS (https), this readying the server's OpenSSL
    // context (its certificate, and the CA its clients must show a certificate from).
    std::function<Result<void>(void* sslContext)> tls;
};

// Asks the engine to write `value` (as write takes it) to DEVICE's TAG, for `from`.
using Writer = std::function<void(std::size_t device, const std::string& tag,
                                  const std::string& value, const std::string& from)>;

class ViewServer {
public:
    static constexpr int kMostViewers = 60;  // at once; one more waits for a free place
    // The page carries the first screen of tags, so that it is drawn as soon for a plant of
    // thousands as for a small one; it asks for the rest once that is drawn.
    static constexpr std::size_t kTagsInPage = 60;

    static Result<std::unique_ptr<ViewServer>> Start(const ServerSettings& settings,
                                                     ViewState& state, Writer writer);
    virtual ~ViewServer() = default;
    // What to open: http://HOST:PORT/?token=TOKEN (https with TLS).
    virtual std::string address() const = 0;
};

// A token nobody can guess: 128 random bits in hex.
std::string RandomToken();

}  // namespace plcmodbus::view
