#include "wire/tls.h"

#ifdef _WIN32
// In this order: winsock2 before windows, and wincrypt after both.
#include <winsock2.h>

#include <windows.h>

#include <wincrypt.h>
#endif

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>

#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

using Clock = std::chrono::steady_clock;

// The reason of the last OpenSSL failure, in its words ("tlsv13 alert certificate required").
std::string OpenSslReason(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : std::string(fallback);
}

bool IsAddress(const std::string& host) {
    return host.find_first_not_of("0123456789.") == std::string::npos ||
           host.find(':') != std::string::npos;
}

class TlsStream : public Stream {
public:
    TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
    ~TlsStream() override {
        if (done_) SSL_shutdown(ssl_);  // close_notify, never waited for
        SSL_free(ssl_);
        CloseDescriptor(fd_);
    }
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    int fd() const override { return fd_; }
    bool buffered() const override { return SSL_pending(ssl_) > 0; }

    Result<std::size_t> read(std::uint8_t* into, std::size_t size) override {
        if (!done_) return std::size_t{0};
        const int n = SSL_read(ssl_, into, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (n > 0) return static_cast<std::size_t>(n);
        switch (SSL_get_error(ssl_, n)) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE: return std::size_t{0};
            case SSL_ERROR_ZERO_RETURN: return Failure{"the connection was closed" + hint_};
            case SSL_ERROR_SYSCALL:
                ERR_clear_error();
                return Failure{"the connection was closed" + hint_};
            default: return Failure{"TLS: " + OpenSslReason("the connection broke") + hint_};
        }
    }

    Result<void> write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n =
                SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            const int error = SSL_get_error(ssl_, n);
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
                std::string why = OpenSslReason("");
                if (why.empty()) {
                    // A peer that refused this side closes after its alert, which waits
                    // unread: a read brings it up, and with it the reason.
                    std::uint8_t byte;
                    SSL_read(ssl_, &byte, 1);
                    why = OpenSslReason("the connection broke");
                }
                return Failure{"TLS: " + why + hint_};
            }
            if (!await(error, deadline)) return Failure{"timeout"};
        }
        return {};
    }

    // One step of the handshake, either side's.
    Result<bool> handshake() override {
        if (done_) return true;
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            done_ = true;
            return true;
        }
        lastWant_ = SSL_get_error(ssl_, result);
        if (lastWant_ == SSL_ERROR_WANT_READ || lastWant_ == SSL_ERROR_WANT_WRITE) return false;
        return Failure{failure()};
    }

    // Waits for what the last step wanted.
    bool await(int want, Clock::time_point deadline) const {
        PollItem item{fd_, want == SSL_ERROR_WANT_WRITE ? kWritable : kReadable};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return PollItems(&item, 1,
                         static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX))) > 0;
    }
    int lastWant() const { return lastWant_; }

private:
    // Why the handshake failed: the certificate's verification first, the peer's alert or
    // OpenSSL's reason otherwise.
    std::string failure() const {
        const long verified = SSL_get_verify_result(ssl_);
        if (verified != X509_V_OK) {
            ERR_clear_error();
            return std::string("TLS: the certificate is not trusted: ") +
                   X509_verify_cert_error_string(verified);
        }
        return "TLS: " + OpenSslReason("the handshake failed");
    }

    SSL* ssl_;
    int fd_;
    bool done_ = false;
    int lastWant_ = SSL_ERROR_WANT_READ;

public:
    // Said after every failure of a connection whose server asked for a certificate this
    // side had not: a refusal may come too late for its alert to be read.
    void setHint(std::string hint) { hint_ = std::move(hint); }

private:
    std::string hint_;
};

Result<void> LoadOwnCertificate(SSL_CTX* ctx, const TlsFiles& files) {
    if (files.cert.empty()) return {};
    if (SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str()) != 1)
        return Failure{"cannot use the certificate " + files.cert + ": " +
                       OpenSslReason("unreadable")};
    if (SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        return Failure{"cannot use the key " + files.key + ": " + OpenSslReason("unreadable")};
    if (SSL_CTX_check_private_key(ctx) != 1)
        return Failure{"the key " + files.key + " does not belong to " + files.cert};
    return {};
}

Result<void> LoadCa(SSL_CTX* ctx, const std::string& ca) {
    if (SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != 1)
        return Failure{"cannot use the CA " + ca + ": " + OpenSslReason("unreadable")};
    return {};
}

// The CAs the system trusts: on Windows its ROOT store, which OpenSSL does not read by
// itself; elsewhere OpenSSL's default paths, which are the system's.
bool LoadSystemCas(SSL_CTX* ctx) {
#ifdef _WIN32
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return false;
    X509_STORE* trusted = SSL_CTX_get_cert_store(ctx);
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
        const unsigned char* der = c->pbCertEncoded;
        if (X509* cert = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded))) {
            X509_STORE_add_cert(trusted, cert);
            X509_free(cert);
        }
    }
    CertCloseStore(store, 0);
    ERR_clear_error();  // a certificate there twice is no failure
    return true;
#else
    return SSL_CTX_set_default_verify_paths(ctx) == 1;
#endif
}

struct ContextDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using Context = std::unique_ptr<SSL_CTX, ContextDeleter>;

Context NewContext(const SSL_METHOD* method) {
    Context ctx(SSL_CTX_new(method));
    if (ctx) SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    return ctx;
}

Result<std::unique_ptr<Stream>> Connect(const std::string& host, const std::string& port,
                                        const TlsFiles& files, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Context ctx = NewContext(TLS_client_method());
    if (!ctx) return Failure{"TLS: " + OpenSslReason("no context")};
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_client_cert_cb(ctx.get(), [](SSL* ssl, X509**, EVP_PKEY**) {
        if (auto* asked = static_cast<bool*>(SSL_get_app_data(ssl))) *asked = true;
        return 0;  // no certificate to give
    });
    if (!files.ca.empty()) {
        if (auto loaded = LoadCa(ctx.get(), files.ca); !loaded) return Failure{loaded.error()};
    } else if (!LoadSystemCas(ctx.get())) {
        return Failure{"TLS: the system's certificate store cannot be read"};
    }
    if (auto own = LoadOwnCertificate(ctx.get(), files); !own) return Failure{own.error()};

    int error = 0;
    StartSockets();
    const int fd = ConnectTcp(host, port, timeout, error);
    if (fd < 0) return Failure{ConnectErrorText(error)};
    SSL* ssl = SSL_new(ctx.get());  // holds its own reference to the context
    if (!ssl) {
        CloseDescriptor(fd);
        return Failure{"TLS: " + OpenSslReason("no connection")};
    }
    auto stream = std::make_unique<TlsStream>(ssl, fd);
    SSL_set_fd(ssl, fd);
    // The server's certificate must name what was dialled: the address, or the host name,
    // which is also sent as the server name.
    if (IsAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set1_host(ssl, host.c_str());
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    // Told when the server asks for a certificate this side has not.
    bool askedForCertificate = false;
    SSL_set_app_data(ssl, &askedForCertificate);
    SSL_set_connect_state(ssl);
    for (;;) {
        const Result<bool> step = stream->handshake();
        if (!step) return Failure{step.error()};
        if (*step) break;
        if (!stream->await(stream->lastWant(), deadline))
            return Failure{"TLS: no handshake within the timeout"};
    }
    SSL_set_app_data(ssl, nullptr);
    if (askedForCertificate) {
        // In TLS 1.3 a server that refuses a client without a certificate says so only after
        // the handshake, and its alert may be lost once it has closed: it is awaited here for
        // a moment, so that the reason is told rather than a broken connection.
        const std::string hint = " (the server asks for a client certificate: --cert and --key)";
        const auto verdict = std::min(deadline, Clock::now() + std::chrono::milliseconds(250));
        std::uint8_t byte;
        const int peeked =
            stream->await(SSL_ERROR_WANT_READ, verdict) ? SSL_peek(ssl, &byte, 1) : 1;
        if (peeked <= 0 && SSL_get_error(ssl, peeked) != SSL_ERROR_WANT_READ)
            return Failure{"TLS: " + OpenSslReason("the server closed the connection") + hint};
        ERR_clear_error();
        stream->setHint(hint);
    }
    return std::unique_ptr<Stream>(std::move(stream));
}

class OpenSslServer : public TlsServer {
public:
    explicit OpenSslServer(SSL_CTX* ctx) : ctx_(ctx) {}
    ~OpenSslServer() override { SSL_CTX_free(ctx_); }
    OpenSslServer(const OpenSslServer&) = delete;
    OpenSslServer& operator=(const OpenSslServer&) = delete;

    std::unique_ptr<Stream> accept(int fd) const override {
        SSL* ssl = SSL_new(ctx_);
        if (!ssl) {
            CloseDescriptor(fd);
            return nullptr;
        }
        SSL_set_fd(ssl, fd);
        SSL_set_accept_state(ssl);
        return std::make_unique<TlsStream>(ssl, fd);
    }

private:
    SSL_CTX* ctx_;
};

Result<void> Prepare(SSL_CTX* ctx, const TlsFiles& files) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (files.cert.empty() || files.key.empty())
        return Failure{"a TLS server needs --cert and --key"};
    if (auto own = LoadOwnCertificate(ctx, files); !own) return Failure{own.error()};
    if (!files.ca.empty()) {
        if (auto loaded = LoadCa(ctx, files.ca); !loaded) return Failure{loaded.error()};
        // Only clients with a certificate from this CA are served.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.ca.c_str()))
            SSL_CTX_set_client_CA_list(ctx, names);
    }
    return {};
}

Result<void> PrepareOther(void* ctx, const TlsFiles& files) {
    return Prepare(static_cast<SSL_CTX*>(ctx), files);
}

Result<std::unique_ptr<TlsServer>> Serve(const TlsFiles& files) {
    Context ctx(SSL_CTX_new(TLS_server_method()));  // its version is Prepare's to set
    if (!ctx) return Failure{"TLS: " + OpenSslReason("no context")};
    if (auto prepared = Prepare(ctx.get(), files); !prepared) return Failure{prepared.error()};
    return std::unique_ptr<TlsServer>(std::make_unique<OpenSslServer>(ctx.release()));
}

Result<void> Check(const TlsFiles& files) {
    Context ctx = NewContext(TLS_client_method());
    if (!ctx) return Failure{"TLS: " + OpenSslReason("no context")};
    if (auto own = LoadOwnCertificate(ctx.get(), files); !own) return own;
    if (!files.ca.empty()) return LoadCa(ctx.get(), files.ca);
    return {};
}

constexpr TlsProvider kOpenSsl{Connect, Serve, Check, PrepareOther};

}  // namespace

}  // namespace plcmodbus::wire

const plcmodbus::wire::TlsProvider* PlcModbusTlsProvider() { return &plcmodbus::wire::kOpenSsl; }
