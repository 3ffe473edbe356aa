/*
 * Runs a small TLS server for tests on one background thread, with a certificate it signs itself.
 * The constructor makes key and certificate, loads them into an SSL_CTX, binds a loopback port and
 * starts the thread last, so port and PEM text no longer change once it runs. The thread takes one
 * connection at a time: handshake, request header, 101 reply, one more read, close. The client's
 * server name passes to the test under a mutex, the handshake count and stop flag as atomics. The
 * destructor joins the thread before it frees the context.
 */
#include "transport/tls_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace corvane::testing {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

CertPtr self_signed(EVP_PKEY* key, const std::string& subject_alt_name) {
    CertPtr cert(X509_new());
    // X.509 counts versions from zero: 2 means v3, the version that allows extensions such as the
    // alternative name below.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvane teste"), -1,
                               -1, 0);
    // Issuer equal to subject makes the certificate its own root, so a client has to be given this
    // very certificate to accept it.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, subject_alt_name.c_str());
    check(san != nullptr, "subject alternative name");
    // X509_add_ext stores a copy, so the original still has to be freed here; -1 appends.
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's size, hence the test for more than zero.
    check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "signature");
    return cert;
}

std::string to_pem(X509* cert) {
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns the bytes behind data, so they are copied before it is released.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string websocket_accept(const std::string& key) {
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    // The 20 digest bytes become 28 base64 characters plus a NUL, 29 of the 32 places; the
    // returned size leaves the NUL out.
    unsigned char encoded[32];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
}

std::string header_value(const std::string& request, std::string name) {
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Names are matched in a lowercased copy, but the value is cut from the original, since a
    // base64 key depends on case. The leading line break keeps a match at the start of a line.
    const auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    auto begin = at + name.size() + 3;
    while (begin < request.size() && request[begin] == ' ') ++begin;
    return request.substr(begin, request.find("\r\n", begin) - begin);
}

}  // namespace

TlsWebSocketServer::TlsWebSocketServer(const std::string& subject_alt_name) {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    CertPtr cert = self_signed(key.get(), subject_alt_name);
    certificate_pem_ = to_pem(cert.get());

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "context");
    context_ = ctx;
    check(SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1, "use");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, which is read back after listen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(listener_, 8) == 0, "listen");
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TlsWebSocketServer::~TlsWebSocketServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The join comes before the close, so the thread cannot poll a descriptor number that has been
    // given out again.
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string TlsWebSocketServer::server_name() const {
    std::lock_guard lock(mutex_);
    return server_name_;
}

void TlsWebSocketServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Waiting at most 50 ms per round lets the loop notice the stop flag without a client.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve_connection(fd);
        ::close(fd);
    }
}

void TlsWebSocketServer::serve_connection(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        {
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            std::lock_guard lock(mutex_);
            server_name_ = name != nullptr ? name : "";
        }
        // Counted after the name is stored: a test that sees the count rise can read this client's
        // name.
        ++handshakes_;
        std::string request;
        char chunk[1024];
        // The header may arrive in several pieces, so reading goes on to the blank line that ends
        // it.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int got = SSL_read(ssl, chunk, sizeof chunk);
            if (got <= 0) break;
            request.append(chunk, static_cast<std::size_t>(got));
        }
        const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Accept: " +
                                     websocket_accept(header_value(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
        SSL_write(ssl, response.data(), static_cast<int>(response.size()));
        // The client's next frame (its close) ends the connection.
        SSL_read(ssl, chunk, sizeof chunk);
    }
    SSL_free(ssl);
}

}  // namespace corvane::testing
