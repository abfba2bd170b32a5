// OpenSSL under the names civetweb's build on this system asks for: it loads "libcrypto.so"
// and "libssl.so" (names only the development package installs) and looks up
// SSL_get_peer_certificate, which OpenSSL 3 calls SSL_get1_peer_certificate. Built twice,
// as two modules whose own names are those two (-soname), each linked with the OpenSSL it
// stands for: once the view has loaded them, civetweb's loading finds them by their names.
// Written without OpenSSL's headers, whose macro would rename the function being defined.

extern "C" {

#ifdef PLC_OPENSSL_NAMES_SSL
void* SSL_get1_peer_certificate(const void* ssl);
// As OpenSSL 1.1's was: a reference the caller frees.
void* SSL_get_peer_certificate(const void* ssl) { return SSL_get1_peer_certificate(ssl); }
#endif

// What the view looks up to know the module is its own.
int PlcModbusOpenSslNames() { return 1; }
}
