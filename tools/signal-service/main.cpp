// The local signalling service: WebSocket "/signal" and GET "/cluster" on one loopback port, and a
// control port taking one JSON object per line (see README.md).

#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "hub.hpp"
#include "local_service.hpp"

namespace corvane::signal_service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Shorthand for the coroutine type used by the accept loop and by the reader and writer of each
// connection.
template <class T>
using Task = asio::awaitable<T>;

// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so each loop below decides itself how to end.
constexpr auto nothrow_awaitable = asio::as_tuple(asio::use_awaitable);

using local_service::dump;
using local_service::failure;

// How new WebSocket upgrades are answered.
enum class UpgradeMode { Accept, Stall, Redirect, Error };

// An unknown name gives nullopt, which the control command reports while the current mode stays in
// force.
std::optional<UpgradeMode> upgrade_mode_named(std::string_view name) {
    if (name == "accept") return UpgradeMode::Accept;
    if (name == "stall") return UpgradeMode::Stall;
    if (name == "redirect") return UpgradeMode::Redirect;
    if (name == "error") return UpgradeMode::Error;
    return std::nullopt;
}

// One step for the writer of a connection. `data` is the message or the ping or pong payload;
// Close and Drop ignore it. Drop is no WebSocket frame: it closes the socket without a closing
// handshake.
struct Frame {
    enum class Kind { Text, Binary, Ping, Pong, Close, Drop };
    Kind kind = Kind::Text;
    std::string data;
};

// State of one WebSocket, shared by its reader (serve_websocket), its writer (write_frames) and
// the service's map. Shared ownership keeps the stream alive until the last of them lets go,
// whichever ends first.
struct Client {
    Client(ClientId id_, websocket::stream<beast::tcp_stream> ws_)
        : id(id_), ws(std::move(ws_)), wake(ws.get_executor()) {}

    // Queues first and wakes second, so the writer finds the frame when it checks the outbox
    // again. If the writer is busy, the cancel has nothing to wake and the frame is found after
    // the current write.
    void push(Frame frame) {
        outbox.push_back(std::move(frame));
        wake.cancel();
    }

    ClientId id;
    // Must stay declared before `wake`, whose initialiser takes the executor from this member; the
    // constructor's argument has been moved from by then.
    websocket::stream<beast::tcp_stream> ws;
    std::deque<Frame> outbox;
    asio::steady_timer wake;  // never expires; cancelled to wake the writer
    // Set by the reader when the connection is over; lets the writer finish once the outbox is
    // empty.
    bool ended = false;
};

// Joins the network to the hub. For each connection a reader feeds the hub and a writer sends what
// is queued, while the control port inspects and steers both. The hub, the client map and the log
// have no locks, so the io_context must be run by a single thread.
class Service {
public:
    // Both acceptors bind and listen on loopback here and throw if a port cannot be had. Port 0
    // lets the system choose, which is why port() and control_port() read the bound endpoint
    // instead of the argument.
    Service(asio::io_context& io, HubOptions options, std::uint16_t port, std::uint16_t control_port)
        : io_(io),
          hub_(std::move(options)),
          signal_acceptor_(io, {asio::ip::make_address("127.0.0.1"), port}),
          control_acceptor_(io, {asio::ip::make_address("127.0.0.1"), control_port}) {}

    std::uint16_t port() const { return signal_acceptor_.local_endpoint().port(); }
    std::uint16_t control_port() const { return control_acceptor_.local_endpoint().port(); }

    // Only sets the two loops going; they make progress while the io_context runs. Both use this
    // object, so it must outlive that run.
    void start() {
        asio::co_spawn(io_, accept_signal(), asio::detached);
        local_service::serve_control(io_, control_acceptor_, [this](const Json& request) { return control(request); });
    }

private:
    Task<void> accept_signal() {
        while (true) {
            auto [ec, socket] = co_await signal_acceptor_.async_accept(nothrow_awaitable);
            // Any accept error ends the loop, and no further connections are taken on this port.
            if (ec) co_return;
            // Stalling is decided before anything is read, so in this mode a GET of "/cluster"
            // hangs as well as an upgrade.
            if (upgrade_mode_ == UpgradeMode::Stall) {
                // Held open, never read and never answered.
                stalled_.push_back(std::move(socket));
                continue;
            }
            // Each message leaves at once, not after the acknowledgement of the one before.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(io_, serve_http(beast::tcp_stream(std::move(socket))), asio::detached);
        }
    }

    std::string signal_url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/signal"; }

    // Takes the stream by value so that the coroutine owns it across suspensions. Answers one
    // request and closes, unless the connection becomes a WebSocket.
    Task<void> serve_http(beast::tcp_stream stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [read_error, read] = co_await http::async_read(stream, buffer, request, nothrow_awaitable);
        if (read_error) co_return;
        const std::string target(request.target());
        // The query is cut off before matching: "/signal?x=1" is served as "/signal". Without a
        // '?' find() returns npos and the whole target remains.
        const std::string path = target.substr(0, target.find('?'));

        // Not found is the default, and it stands for whatever matches neither branch below, such
        // as a plain GET of "/signal".
        http::response<http::string_body> response{http::status::not_found, request.version()};
        if (websocket::is_upgrade(request) && path == "/signal") {
            if (upgrade_mode_ == UpgradeMode::Accept) {
                // The stream now belongs to the WebSocket, so nothing here may touch it
                // afterwards.
                co_await serve_websocket(std::move(stream), std::move(request));
                co_return;
            }
            if (upgrade_mode_ == UpgradeMode::Redirect) {
                response.result(http::status::found);
                // Points back at this same service, so a client that follows the redirect meets
                // the current upgrade mode again.
                response.set(http::field::location, signal_url());
            } else {
                response.result(http::status::service_unavailable);
            }
        } else if (request.method() == http::verb::get && path == "/cluster") {
            response.result(http::status::ok);
            response.set(http::field::content_type, "application/json");
            response.body() = dump({{"signal", signal_url()}});
        }
        // Each connection carries one answer. prepare_payload() then sets the length from the
        // body, so it must come after the body is filled in.
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, nothrow_awaitable);
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    // The reading side of one client: completes the handshake, registers the client, then logs
    // each message and gives text to the hub until the connection ends.
    Task<void> serve_websocket(beast::tcp_stream stream, http::request<http::string_body> request) {
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        auto [accept_error] = co_await ws.async_accept(request, nothrow_awaitable);
        if (accept_error) co_return;

        const ClientId id = next_client_++;
        auto client = std::make_shared<Client>(id, std::move(ws));
        // Must happen before the hub's greeting is delivered, because deliver() drops messages for
        // clients not in the map.
        clients_[id] = client;
        // A list of [name, value] pairs and not an object, so repeated headers and their order are
        // kept.
        Json headers = Json::array();
        for (const auto& field : request) headers.push_back({std::string(field.name_string()), std::string(field.value())});
        error_code ignored;
        // The overload with an error code does not throw if the peer has already gone.
        const auto peer = beast::get_lowest_layer(client->ws).socket().remote_endpoint(ignored);
        record(id, {{"kind", "open"},
                    {"target", std::string(request.target())},
                    {"headers", headers},
                    {"peerPort", peer.port()}});
        // Pings and pongs never come out of async_read as messages, so this callback logs them.
        // Close frames are skipped because the read loop logs them with code and reason. Capturing
        // the id and not the client avoids a cycle that would keep the client alive.
        client->ws.control_callback([this, id](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::close) return;
            record(id, {{"kind", kind == websocket::frame_type::ping ? "ping" : "pong"}, {"payload", std::string(payload)}});
        });
        // The writer may start before or after the greeting is queued; it checks the outbox before
        // it waits, so either order works.
        asio::co_spawn(io_, write_frames(client), asio::detached);
        deliver(hub_.connected(id));

        beast::flat_buffer buffer;
        while (true) {
            auto [ec, size] = co_await client->ws.async_read(buffer, nothrow_awaitable);
            // A proper closing handshake is logged as "close" with the peer's code and reason; any
            // other failure, such as a cut connection, is logged as "gone".
            if (ec == websocket::error::closed) {
                const auto& reason = client->ws.reason();
                record(id, {{"kind", "close"}, {"code", static_cast<int>(reason.code)}, {"reason", std::string(reason.reason.data(), reason.reason.size())}});
                break;
            }
            if (ec) {
                record(id, {{"kind", "gone"}, {"error", ec.message()}});
                break;
            }
            const auto data = buffer.cdata();
            // A view into the read buffer, valid only until consume() below; whoever keeps the
            // text must copy it.
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            if (client->ws.got_text()) {
                record(id, {{"kind", "text"}, {"text", std::string(text)}});
                deliver(hub_.received(id, text));
            } else {
                // Binary data may not be valid text for JSON, so it is logged as base64. It never
                // reaches the hub.
                record(id, {{"kind", "binary"}, {"base64", base64_encode(text)}});
            }
            // Without this the next message would be appended to the one just handled.
            buffer.consume(buffer.size());
        }
        // Removed before the hub is told, so that messages the hub addresses to this client itself
        // are dropped while the other side still gets its notice. `ended` is set before the cancel
        // because the writer checks it on waking.
        clients_.erase(id);
        client->ended = true;
        client->wake.cancel();
        deliver(hub_.disconnected(id));
    }

    // The only place that writes messages to this client. Beast allows one pending write of a kind
    // per stream, so frames go through the outbox and leave one at a time in order.
    Task<void> write_frames(std::shared_ptr<Client> client) {
        client->wake.expires_at(asio::steady_timer::time_point::max());
        while (true) {
            // A loop and not a single test, because a wake-up only says that something may have
            // changed. The wait's error is ignored: cancellation is the normal way to be woken.
            while (client->outbox.empty() && !client->ended) {
                co_await client->wake.async_wait(nothrow_awaitable);
                client->wake.expires_at(asio::steady_timer::time_point::max());
            }
            // Reached with an empty outbox only when the client has ended; frames still queued at
            // that point are tried first.
            if (client->outbox.empty()) co_return;
            Frame frame = std::move(client->outbox.front());
            client->outbox.pop_front();
            auto& ws = client->ws;
            error_code ec;
            switch (frame.kind) {
                case Frame::Kind::Text:
                case Frame::Kind::Binary: {
                    // Sets the type of the message that follows, so it has to be set again for
                    // each one.
                    ws.text(frame.kind == Frame::Kind::Text);
                    auto [write_error, written] = co_await ws.async_write(asio::buffer(frame.data), nothrow_awaitable);
                    ec = write_error;
                    break;
                }
                case Frame::Kind::Ping: {
                    auto [ping_error] = co_await ws.async_ping(websocket::ping_data(frame.data), nothrow_awaitable);
                    ec = ping_error;
                    break;
                }
                case Frame::Kind::Pong: {
                    auto [pong_error] = co_await ws.async_pong(websocket::ping_data(frame.data), nothrow_awaitable);
                    ec = pong_error;
                    break;
                }
                case Frame::Kind::Close: {
                    auto [close_error] = co_await ws.async_close(websocket::close_code::normal, nothrow_awaitable);
                    ec = close_error;
                    break;
                }
                case Frame::Kind::Drop:
                    // The pending read then fails, and the reader does the clean-up and logs the
                    // client as gone.
                    beast::get_lowest_layer(ws).socket().close(ec);
                    co_return;
            }
            if (ec) co_return;
        }
    }

    // Queues the hub's messages for their writers; those for clients no longer connected are
    // dropped. While withholding, messages are discarded and not kept for later, though the hub's
    // state has already moved on.
    void deliver(std::vector<Outgoing> messages) {
        if (withhold_) return;
        for (auto& message : messages) {
            if (auto it = clients_.find(message.to); it != clients_.end()) {
                it->second->push({Frame::Kind::Text, std::move(message.text)});
            }
        }
    }

    // The sequence number is taken before the append, so it equals the entry's index: the first is
    // 0. The "received" command relies on this.
    void record(ClientId client, Json entry) {
        entry["seq"] = received_.size();
        entry["client"] = client;
        received_.push_back(std::move(entry));
    }

    // Runs one command of the control port. Those for the whole service come first; the rest need
    // a connected client. Frames are only queued here, so "ok" does not mean that they were sent.
    Json control(const Json& request) {
        const std::string command = request.value("cmd", "");
        if (command == "clients") {
            Json list = Json::array();
            for (const auto& [id, client] : clients_) {
                Json entry = hub_.describe(id);
                entry["id"] = id;
                list.push_back(std::move(entry));
            }
            return {{"ok", true}, {"clients", list}};
        }
        if (command == "received") {
            const std::size_t since = request.value("since", std::size_t{0});
            Json list = Json::array();
            // `since` is an index into the log: with five entries, 3 returns numbers 3 and 4, and
            // 5 or more returns an empty list.
            for (std::size_t i = since; i < received_.size(); ++i) list.push_back(received_[i]);
            return {{"ok", true}, {"messages", list}};
        }
        if (command == "withhold") {
            // Without "on" the command switches withholding on. Frames sent by control commands
            // are not affected, as they do not pass through deliver().
            withhold_ = request.value("on", true);
            return {{"ok", true}};
        }
        if (command == "upgrade") {
            const auto mode = upgrade_mode_named(request.value("mode", ""));
            if (!mode) return failure("unknown mode");
            upgrade_mode_ = *mode;
            return {{"ok", true}};
        }
        // Ids start at 1, so a request without "client" looks up 0 and fails. An unknown command
        // without a valid client therefore also reports "no such client".
        const auto it = clients_.find(request.value("client", ClientId{0}));
        if (it == clients_.end()) return failure("no such client");
        Client& client = *it->second;
        if (command == "send") {
            Frame frame{request.value("binary", false) ? Frame::Kind::Binary : Frame::Kind::Text, {}};
            // "message" wins over "base64", and that over "text". "message" is serialised as JSON,
            // while "text" goes out as given and so can carry malformed JSON.
            if (request.contains("message")) {
                frame.data = dump(request["message"]);
            } else if (request.contains("base64")) {
                const auto bytes = base64_decode(request.value("base64", ""));
                if (!bytes) return failure("bad base64");
                frame.data.assign(bytes->begin(), bytes->end());
            } else {
                frame.data = request.value("text", "");
            }
            client.push(std::move(frame));
        } else if (command == "ping" || command == "pong") {
            const std::string payload = request.value("payload", "");
            // The WebSocket protocol limits control frames to 125 bytes, and Beast's ping_data
            // holds no more. Refusing here keeps the writer from failing on it: 125 passes, 126
            // does not.
            if (payload.size() > 125) return failure("payload over 125 bytes");
            client.push({command == "ping" ? Frame::Kind::Ping : Frame::Kind::Pong, payload});
        } else if (command == "close") {
            client.push({Frame::Kind::Close, {}});
        } else if (command == "drop") {
            client.push({Frame::Kind::Drop, {}});
        } else {
            return failure("unknown command");
        }
        return {{"ok", true}};
    }

    asio::io_context& io_;
    Hub hub_;
    tcp::acceptor signal_acceptor_;
    tcp::acceptor control_acceptor_;
    std::map<ClientId, std::shared_ptr<Client>> clients_;
    // Owning the sockets is what keeps stalled connections open; destroying one would close it.
    // They stay here even after the mode changes.
    std::vector<tcp::socket> stalled_;
    std::vector<Json> received_;
    // Counts up and never reuses an id, so log entries of different connections cannot be
    // confused.
    ClientId next_client_ = 1;
    bool withhold_ = false;
    UpgradeMode upgrade_mode_ = UpgradeMode::Accept;
};

constexpr const char* usage =
    "uso: corvane-signal-service [--port P] [--control-port C] [--enrollment-code CODE]... [--stop-with-stdin]\n"
    "                            [--turn URL [--turn-username U] [--turn-credential C]]\n";

// The service's own options into `hub`; false for a name that is not one of them.
bool hub_option(HubOptions& hub, std::string_view name, const std::string& value) {
    if (name == "--enrollment-code") {
        // The option may be repeated; each use adds another accepted code.
        hub.enrolment_codes.insert(value);
        return true;
    }
    std::string member;
    if (name == "--turn") {
        member = "urls";
    } else if (name == "--turn-username") {
        member = "username";
    } else if (name == "--turn-credential") {
        member = "credential";
    } else {
        return false;
    }
    // The first TURN option creates the entry and the others add to it, so their order is free.
    // "--turn X --turn-username U" gives {"urls": ["X"], "username": "U"}.
    if (!hub.turn_server) hub.turn_server = Json::object();
    (*hub.turn_server)[member] = member == "urls" ? Json::array({value}) : Json(value);
    return true;
}

}  // namespace
}  // namespace corvane::signal_service

// Exits with 2 and the usage text for bad options, 1 when starting or running throws, such as for
// a port already taken, and 0 after a normal stop.
int main(int argc, char** argv) {
    using namespace corvane::signal_service;
    HubOptions hub;
    // The callback fills `hub` with the options that belong to this service while the shared
    // parser goes through the arguments.
    const auto options = corvane::local_service::parse_options(
        argc, argv, {}, [&hub](std::string_view name, const std::string& value) { return hub_option(hub, name, value); });
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    // A user name or credential without a TURN address means nothing.
    if (hub.turn_server && !hub.turn_server->contains("urls")) hub.turn_server.reset();
    try {
        boost::asio::io_context io;
        Service service(io, std::move(hub), options->port, options->control_port);
        service.start();
        // Receives the ports actually bound, which differ from the options when 0 was given.
        corvane::local_service::run(io, service.port(), service.control_port(), options->stop_with_stdin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-signal-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
