// The local manager portal: the portal's HTTP API on one loopback port (plain HTTP, or HTTPS with a
// self-signed certificate made at start), and a control port taking one JSON object per line
// (see README.md).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "local_service.hpp"
#include "portal.hpp"

namespace corvane::portal_service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
template <class T>
using Task = asio::awaitable<T>;

constexpr auto nothrow_awaitable = asio::as_tuple(asio::use_awaitable);
// A larger body makes the read fail, which closes the connection without a reply.
constexpr std::size_t request_body_limit = 1024 * 1024;

// What the certificate says and where it is written for a client that means to trust it.
struct CertificateChoice {
    // The certificate's names, in the form of the subjectAltName extension.
    std::string names = "IP:127.0.0.1,DNS:localhost";
    // PEM file for the certificate alone, without its key. It is written only when TLS is on, as
    // no certificate is made otherwise.
    std::optional<std::string> out_file;
};

// A fresh EC key and a certificate signed by itself: nothing trusts it unless told to.
void use_self_signed_certificate(ssl::context& context, const CertificateChoice& choice) {
    // The pointers free key and certificate on every path, exceptions included; the TLS context
    // keeps its own references and goes on working after they are gone.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!key || !certificate) throw std::runtime_error("cannot make a certificate");
    X509* cert = certificate.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, so that a client whose clock is a little behind still accepts it,
    // until 30 days from now (30 * 24 * 3600 = 2,592,000 seconds).
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("corvane-portal-local"),
                               -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert, name);
    X509V3_CTX extension_context;
    X509V3_set_ctx_nodb(&extension_context);
    X509V3_set_ctx(&extension_context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* names =
        X509V3_EXT_conf_nid(nullptr, &extension_context, NID_subject_alt_name, choice.names.c_str());
    // Null means OpenSSL could not turn the text of the names into an extension.
    if (names == nullptr) throw std::runtime_error("cannot name the certificate " + choice.names);
    X509_add_ext(cert, names, -1);
    // X509_add_ext stored a copy, so the original is freed here.
    X509_EXTENSION_free(names);
    // Signing comes after the names, dates, key and extension are set, because the signature
    // covers them. X509_sign returns the signature's length, so 0 means failure.
    if (X509_sign(cert, key.get(), EVP_sha256()) <= 0 || SSL_CTX_use_certificate(context.native_handle(), cert) != 1 ||
        SSL_CTX_use_PrivateKey(context.native_handle(), key.get()) != 1) {
        throw std::runtime_error("cannot use the certificate");
    }
    if (choice.out_file) {
        std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(choice.out_file->c_str(), "w"), &std::fclose);
        if (!out || PEM_write_X509(out.get(), cert) != 1) throw std::runtime_error("cannot write " + *choice.out_file);
    }
}

// The head of a reply as it goes on the wire.
std::string reply_head(const HttpResponse& response, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status)))) +
                       "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // A 204 or 304 has no body and so carries no length. Other replies announce the full body size
    // even when the body is delayed or withheld, which is what keeps the client waiting for it.
    if (response.status != 204 && response.status != 304) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (!keep_alive) head += "Connection: close\r\n";
    return head + "\r\n";
}

// Connects the sockets to Portal. The constructor binds both listening sockets, so the ports are
// known before start(). The coroutines and the control handler reach this object through its
// address, so it must not move and must outlive the run of io_. They share portal_ and held_
// without a lock because one thread runs io_, and a coroutine gives way to another only at a
// co_await.
class Server {
public:
    Server(asio::io_context& io, Portal portal, bool secure, const CertificateChoice& certificate, std::uint16_t port,
           std::uint16_t control_port)
        : io_(io),
          portal_(std::move(portal)),
          secure_(secure),
          tls_(ssl::context::tls_server),
          acceptor_(io, {asio::ip::make_address("127.0.0.1"), port}),
          control_acceptor_(io, {asio::ip::make_address("127.0.0.1"), control_port}) {
        if (secure_) use_self_signed_certificate(tls_, certificate);
    }

    // Asked of the socket rather than kept from the argument, because with port 0 the system
    // chooses the number.
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::uint16_t control_port() const { return control_acceptor_.local_endpoint().port(); }

    void start() {
        // This only queues the accept loop; it begins to take connections once io_ runs.
        asio::co_spawn(io_, accept(), asio::detached);
        local_service::serve_control(io_, control_acceptor_, [this](const Json& request) { return control(request); });
    }

private:
    Task<void> accept() {
        while (true) {
            auto [ec, socket] = co_await acceptor_.async_accept(nothrow_awaitable);
            if (ec) co_return;
            // Each connection has its own coroutine, so one that is held or stalled does not keep
            // the next from being served.
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    Task<void> serve(tcp::socket socket) {
        beast::tcp_stream plain(std::move(socket));
        if (!secure_) {
            co_await serve_requests(plain);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> stream(std::move(plain), tls_);
        auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::server, nothrow_awaitable);
        // A failed handshake ends the connection before any request is read, so Portal's log shows
        // nothing of it.
        if (!handshake_error) co_await serve_requests(stream);
    }

    // Answers the requests of one connection in turn, the same way for plain and TLS streams.
    // Returning is what closes the connection, since the caller owns the stream and destroys it
    // afterwards.
    template <class Stream>
    Task<void> serve_requests(Stream& stream) {
        // The buffer lives across requests because a read may already have taken in the start of
        // the next one. The parser is made anew each round, as it handles a single message.
        beast::flat_buffer buffer;
        while (true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(request_body_limit);
            auto [read_error, read] = co_await http::async_read(stream, buffer, parser, nothrow_awaitable);
            if (read_error) co_return;
            const auto& message = parser.get();
            HttpRequest request{std::string(message.method_string()), std::string(message.target()), {}, message.body(),
                                secure_};
            for (const auto& field : message) {
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            const bool keep_alive = message.keep_alive();
            HttpResponse response = portal_.handle(request);
            // handle() has already logged the request, so a client of the control port can see it
            // arrive and then release it. The wait comes before every kind of delivery, a drop
            // included.
            if (response.hold) co_await held();

            switch (response.delivery) {
                case Delivery::Drop:
                    // The connection closes without a byte of reply.
                    co_return;
                case Delivery::StallBeforeHeaders:
                    co_await until_closed(stream);
                    co_return;
                default:
                    break;
            }
            std::string head = reply_head(response, keep_alive);
            // Only a whole reply leaves in one write. For the other kinds the head goes out alone,
            // already carrying the length of the missing body.
            if (response.delivery == Delivery::Whole) head += response.body;
            auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(head), nothrow_awaitable);
            if (write_error) co_return;
            if (response.delivery == Delivery::StallAfterHeaders) {
                co_await until_closed(stream);
                co_return;
            }
            if (response.delivery == Delivery::DelayedBody) {
                asio::steady_timer delay(io_, std::chrono::milliseconds(response.delay_ms));
                // The head has been written by now, so the client sees status and headers first
                // and the body delay_ms later.
                co_await delay.async_wait(nothrow_awaitable);
                auto [body_error, sent] =
                    co_await asio::async_write(stream, asio::buffer(response.body), nothrow_awaitable);
                if (body_error) co_return;
            }
            if (!keep_alive) co_return;
        }
    }

    // Waits, reading and dropping whatever comes, until the client closes the connection.
    template <class Stream>
    Task<void> until_closed(Stream& stream) {
        char chunk[512];
        while (true) {
            // Reading is how the close is noticed: it shows up as an error.
            auto [ec, got] = co_await stream.async_read_some(asio::buffer(chunk), nothrow_awaitable);
            if (ec) co_return;
        }
    }

    // Waits for the control port's "release".
    Task<void> held() {
        // A timer that never expires serves as an event: cancelling it wakes the coroutine, and
        // the error that the wait then reports is ignored.
        auto timer = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
        held_.push_back(timer);
        co_await timer->async_wait(nothrow_awaitable);
    }

    Json control(const Json& request) {
        // "release" is answered here because the timers belong to the server; the other commands
        // go to Portal.
        if (request.value("cmd", "") != "release") return portal_.control(request);
        // The count is taken before the list is cleared. Each waiting coroutine has its own
        // pointer to its timer, so clearing the list does not destroy a timer whose wait has yet
        // to resume. A reply held after this waits for the next "release".
        Json reply{{"ok", true}, {"released", held_.size()}};
        for (const auto& timer : held_) timer->cancel();
        held_.clear();
        return reply;
    }

    asio::io_context& io_;
    Portal portal_;
    bool secure_;
    ssl::context tls_;
    tcp::acceptor acceptor_;
    tcp::acceptor control_acceptor_;
    std::vector<std::shared_ptr<asio::steady_timer>> held_;
};

constexpr const char* usage =
    "uso: corvane-portal-service [--port P] [--control-port C] [--tls] [--tls-name NAME] [--certificate-out FILE]\n"
    "                            [--signal-url URL] [--fixture FILE] [--stop-with-stdin]\n";

Json load_fixture(const std::optional<std::string>& file) {
    if (!file) return Portal::default_fixture();
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    Json fixture = Json::parse(text.str(), nullptr, false);
    // A file that does not open leaves the stream failed, and bad JSON gives a discarded value;
    // both end here. Whether the content makes sense is for Portal's constructor to check.
    if (!in || fixture.is_discarded()) throw std::runtime_error("cannot read the fixture " + *file);
    return fixture;
}

}  // namespace
}  // namespace corvane::portal_service

int main(int argc, char** argv) {
    using namespace corvane::portal_service;
    bool secure = false;
    std::string signal_url;
    std::optional<std::string> fixture_file;
    CertificateChoice certificate;
    const auto options = corvane::local_service::parse_options(
        argc, argv, {{"--tls", &secure}}, [&](std::string_view name, const std::string& value) {
            if (name == "--signal-url") {
                signal_url = value;
            } else if (name == "--fixture") {
                fixture_file = value;
            } else if (name == "--tls-name") {
                // Replaces both default names instead of adding to them: "--tls-name portal.test"
                // leaves only "DNS:portal.test".
                certificate.names = "DNS:" + value;
            } else if (name == "--certificate-out") {
                certificate.out_file = value;
            } else {
                // An unknown option makes parse_options return nothing, which leads to the usage
                // text and exit code 2.
                return false;
            }
            return true;
        });
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        boost::asio::io_context io;
        // Errors in the fixture, the certificate or the binding of a port are thrown here, before
        // run prints the ports, and end in exit code 1.
        Server server(io, Portal(load_fixture(fixture_file), signal_url), secure, certificate, options->port,
                      options->control_port);
        server.start();
        corvane::local_service::run(io, server.port(), server.control_port(), options->stop_with_stdin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-portal-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
