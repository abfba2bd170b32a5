// Modbus/TCP Security: the MBAP stream inside TLS 1.2 or later, on OpenSSL. Every peer is
// verified: the client checks the server's certificate against the CA and the name or
// address it dialled; a server given a CA asks each client for a certificate from it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "convert/result.h"
#include "wire/stream.h"

struct ssl_ctx_st;

namespace plcmodbus::wire {

struct TlsFiles {
    std::string ca;    // PEM: the CA to verify the peer by; empty: the system's (client only)
    std::string cert;  // PEM: this side's certificate chain
    std::string key;   // PEM: its private key
};

// A TLS connection to host:port, its handshake done and the server verified within
// `timeout`; a failure says why (the verification's reason, or the alert the server sent).
Result<std::unique_ptr<Stream>> ConnectTls(const std::string& host, const std::string& port,
                                           const TlsFiles& files,
                                           std::chrono::milliseconds timeout);

// The server's side: one context for every client.
class TlsServer {
public:
    // Fails when a file cannot be read or the key does not match the certificate.
    static Result<std::unique_ptr<TlsServer>> Make(const TlsFiles& files);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // A client's stream over the accepted socket `fd`, which it owns; its handshake goes on
    // as its bytes come (Stream::handshake) and nothing is read before it is done.
    std::unique_ptr<Stream> accept(int fd) const;

private:
    explicit TlsServer(ssl_ctx_st* ctx) : ctx_(ctx) {}
    ssl_ctx_st* ctx_;
};

}  // namespace plcmodbus::wire
