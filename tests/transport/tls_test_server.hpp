#pragma once
// A wss endpoint for tests: a self-signed certificate made in memory (EC P-256) and a thread that
// takes TLS connections on 127.0.0.1 and answers a WebSocket upgrade with 101.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::testing {

class TlsWebSocketServer {
public:
    // `subject_alt_name` in OpenSSL's form, such as "IP:127.0.0.1" or "DNS:elsewhere.invalid".
    explicit TlsWebSocketServer(const std::string& subject_alt_name);
    ~TlsWebSocketServer();
    TlsWebSocketServer(const TlsWebSocketServer&) = delete;
    TlsWebSocketServer& operator=(const TlsWebSocketServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& certificate_pem() const { return certificate_pem_; }
    // Connections whose TLS handshake completed.
    int handshakes() const { return handshakes_.load(); }
    // The server name the last client gave in its handshake (empty: none).
    std::string server_name() const;

private:
    void serve();
    void serve_connection(int fd);

    void* context_ = nullptr;  // SSL_CTX
    std::string certificate_pem_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> handshakes_{0};
    mutable std::mutex mutex_;
    std::string server_name_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace corvane::testing
