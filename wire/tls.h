// Modbus/TCP Security: the MBAP stream inside TLS 1.2 or later, on OpenSSL. Every peer is
// verified: the client checks the server's certificate against the CA and the name or
// address it dialled; a server given a CA asks each client for a certificate from it.
//
// On Linux OpenSSL lives in a module of its own, loaded the first time TLS is used, so that
// every other command starts without loading it; on Windows it is linked in.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "convert/result.h"
#include "protocol/line_settings.h"
#include "wire/stream.h"

namespace plcmodbus::wire {

using TlsFiles = protocol::TlsFiles;

// The server's side: one context for every client.
class TlsServer {
public:
    virtual ~TlsServer() = default;
    // Fails when a file cannot be read, the key does not match the certificate, or TLS
    // cannot be loaded.
    static Result<std::unique_ptr<TlsServer>> Make(const TlsFiles& files);
    // A client's stream over the accepted socket `fd`, which it owns; its handshake goes on
    // as its bytes come (Stream::handshake) and nothing is read before it is done.
    virtual std::unique_ptr<Stream> accept(int fd) const = 0;
};

// A TLS connection to host:port, its handshake done and the server verified within
// `timeout`; a failure says why (the verification's reason, or the alert the server sent).
Result<std::unique_ptr<Stream>> ConnectTls(const std::string& host, const std::string& port,
                                           const TlsFiles& files,
                                           std::chrono::milliseconds timeout);

// Whether the files can be used: each one read as PEM, the key that of the certificate.
// For the command line, before anything connects: a bad file is the user's to mend.
Result<void> CheckTlsFiles(const TlsFiles& files);

// Readies a server context that another library made (an OpenSSL SSL_CTX*, such as an
// HTTP server's) as this server's own: TLS 1.2 or later, the certificate and key of
// `files`, and with a CA, only clients with a certificate from it.
Result<void> PrepareTlsServer(void* sslContext, const TlsFiles& files);

// What the TLS module gives: the entry points above.
struct TlsProvider {
    Result<std::unique_ptr<Stream>> (*connect)(const std::string& host, const std::string& port,
                                               const TlsFiles& files,
                                               std::chrono::milliseconds timeout);
    Result<std::unique_ptr<TlsServer>> (*server)(const TlsFiles& files);
    Result<void> (*check)(const TlsFiles& files);
    Result<void> (*prepare)(void* sslContext, const TlsFiles& files);
};

}  // namespace plcmodbus::wire

// The module's one symbol.
extern "C" const plcmodbus::wire::TlsProvider* PlcModbusTlsProvider();
