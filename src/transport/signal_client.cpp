#include "transport/signal_client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/log.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"
#include "transport/signal_endpoint.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto nothrow_awaitable = asio::as_tuple(asio::use_awaitable);

// Bounds the closing handshake, which waits for the service's answer to our close frame.
constexpr std::chrono::seconds close_timeout{5};

// Probes of an idle connection, so that a service gone without a word is noticed within minutes
// instead of the system's default of hours.
constexpr int keep_alive_idle_seconds = 60;
constexpr int keep_alive_interval_seconds = 10;
constexpr int keep_alive_probes = 3;

using Command = std::optional<ClientMessage>;

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

void enable_keep_alive(tcp::socket& socket) {
    error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(keep_alive_idle_seconds), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(keep_alive_interval_seconds),
                      ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>(keep_alive_probes), ignored);
#endif
}

// A move-only completion handler behind one type. The byte streams under the WebSocket layer see
// only these, so that the WebSocket layer and each byte stream are compiled once, whatever the
// operation (compile time and memory of this file are dominated by those instantiations).
template <class... Args>
class Completion {
public:
    template <class Handler>
    explicit Completion(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

    void operator()(Args... args) {
        auto impl = std::move(impl_);
        impl->call(std::move(args)...);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call(Args... args) = 0;
    };
    template <class Handler>
    struct Impl final : Base {
        explicit Impl(Handler h) : handler(std::move(h)) {}
        void call(Args... args) override { std::move(handler)(std::move(args)...); }
        Handler handler;
    };
    std::unique_ptr<Base> impl_;
};

using IoCompletion = Completion<error_code, std::size_t>;
using TeardownCompletion = Completion<error_code>;

// Reads go into one buffer at a time, as read_some allows.
template <class Buffers>
asio::mutable_buffer first_buffer(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::mutable_buffer buffer(*it);
        if (buffer.size() > 0) return buffer;
    }
    return {};
}

// Writes keep the WebSocket layer's buffers together (a frame's header and payload in one segment:
// split, Nagle's algorithm would hold the payload back until the header is acknowledged). More than
// this many buffers are written in several steps, as write_some allows.
using GatheredBuffers = std::array<asio::const_buffer, 8>;

template <class Buffers>
GatheredBuffers gather(const Buffers& buffers) {
    GatheredBuffers out{};
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < out.size();
         ++it) {
        out[count++] = asio::const_buffer(*it);
    }
    return out;
}

using TlsLayer = beast::ssl_stream<beast::tcp_stream>;

// The byte stream under the WebSocket: plain TCP for ws, TLS over TCP for wss.
class SignalStream {
public:
    using executor_type = asio::any_io_executor;

    SignalStream(const executor_type& executor, ssl::context* tls_context) {
        if (tls_context) {
            tls_ = std::make_unique<TlsLayer>(executor, *tls_context);
        } else {
            plain_ = std::make_unique<beast::tcp_stream>(executor);
        }
    }

    executor_type get_executor() { return tcp().get_executor(); }
    beast::tcp_stream& tcp() { return tls_ ? tls_->next_layer() : *plain_; }
    TlsLayer* tls() { return tls_.get(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, asio::mutable_buffer buffer) { read_some(buffer, IoCompletion(std::move(handler))); },
            token, first_buffer(buffers));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const GatheredBuffers& gathered) {
                write_some(gathered, IoCompletion(std::move(handler)));
            },
            token, gather(buffers));
    }

    void teardown(beast::role_type role, TeardownCompletion done) {
        using websocket::async_teardown;
        if (tls_) {
            async_teardown(role, *tls_, std::move(done));
        } else {
            async_teardown(role, *plain_, std::move(done));
        }
    }

private:
    void read_some(asio::mutable_buffer buffer, IoCompletion done) {
        if (tls_) {
            tls_->async_read_some(buffer, std::move(done));
        } else {
            plain_->async_read_some(buffer, std::move(done));
        }
    }
    void write_some(const GatheredBuffers& buffers, IoCompletion done) {
        if (tls_) {
            tls_->async_write_some(buffers, std::move(done));
        } else {
            plain_->async_write_some(buffers, std::move(done));
        }
    }

    std::unique_ptr<TlsLayer> tls_;
    std::unique_ptr<beast::tcp_stream> plain_;
};

// What the WebSocket layer asks of the stream beneath it when it closes.
void beast_close_socket(SignalStream& stream) {
    error_code ignored;
    stream.tcp().socket().close(ignored);
}

template <class Handler>
void async_teardown(beast::role_type role, SignalStream& stream, Handler&& handler) {
    stream.teardown(role, TeardownCompletion(std::forward<Handler>(handler)));
}

[[maybe_unused]] void teardown(beast::role_type, SignalStream& stream, error_code& ec) {
    stream.tcp().socket().close(ec);
}

using WebSocket = websocket::stream<SignalStream>;

std::unique_ptr<ssl::context> make_tls_context() {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    context->set_verify_mode(ssl::verify_peer);
    error_code ignored;
    context->set_default_verify_paths(ignored);
    return context;
}

// Everything one connection owns. Operations in flight hold it alive, so that an attempt abandoned at
// the deadline can finish in the background.
struct Connection {
    Connection(const asio::any_io_executor& executor, bool tls)
        : tls_context(tls ? make_tls_context() : nullptr), resolver(executor), ws(executor, tls_context.get()) {}

    // Cuts whatever is in flight short; an attempt that is still running stops at its next step.
    void abandon() {
        abandoned = true;
        resolver.cancel();
        beast_close_socket(ws.next_layer());
    }

    std::unique_ptr<ssl::context> tls_context;  // declared before the stream, which refers to it
    tcp::resolver resolver;
    WebSocket ws;
    beast::flat_buffer buffer;
    std::shared_ptr<Waker> waker = std::make_shared<Waker>();
    std::minstd_rand coin{random_below(UINT32_MAX)};
    bool abandoned = false;

    // The one read kept in flight while the loop waits.
    bool reading = false;
    bool read_done = false;
    error_code read_error;
};

using ConnectionPtr = std::shared_ptr<Connection>;

Task<bool> open_connection(ConnectionPtr conn, SignalEndpoint endpoint) {
    auto [resolve_error, addresses] = co_await conn->resolver.async_resolve(endpoint.host, endpoint.port, nothrow_awaitable);
    // A connect on a closed socket would open a new one.
    if (resolve_error || conn->abandoned) co_return false;

    SignalStream& stream = conn->ws.next_layer();
    auto [connect_error, peer] = co_await stream.tcp().async_connect(addresses, nothrow_awaitable);
    if (connect_error) co_return false;
    enable_keep_alive(stream.tcp().socket());

    if (TlsLayer* tls = stream.tls()) {
        if (!is_ip_address(endpoint.host)) SSL_set_tlsext_host_name(tls->native_handle(), endpoint.host.c_str());
        tls->set_verify_callback(ssl::host_name_verification(endpoint.host));
        auto [tls_error] = co_await tls->async_handshake(ssl::stream_base::client, nothrow_awaitable);
        if (tls_error) co_return false;
    }

    conn->ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::connection, "Upgrade");
    }));
    auto [upgrade_error] = co_await conn->ws.async_handshake(endpoint.host_header, endpoint.target, nothrow_awaitable);
    co_return !upgrade_error;
}

// Events are built by plain functions: g++ 12 frees an aggregate temporary that is written inside
// a co_await expression and passed to a coroutine by value while the moved value still uses it.
SignalEvent error_event(std::string_view text) { return SignalEvent::Error{std::string(text)}; }
SignalEvent server_event(ServerMessage message) { return SignalEvent::Server{std::move(message)}; }

// Waits for room; a receiver that is gone changes nothing for the connection.
Task<void> emit(const Sender<SignalEvent>& events, SignalEvent event) { co_await events.send(std::move(event)); }

Task<void> emit_failure(const Sender<SignalEvent>& events, std::string_view text) {
    co_await emit(events, error_event(text));
    co_await emit(events, SignalEvent::Closed{});
}

void start_read(const ConnectionPtr& conn) {
    conn->reading = true;
    conn->ws.async_read(conn->buffer, [conn](error_code ec, std::size_t) {
        conn->read_error = ec;
        conn->read_done = true;
        conn->waker->wake();
    });
}

Task<void> close_connection(const ConnectionPtr& conn) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = close_timeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    conn->ws.set_option(limits);
    co_await conn->ws.async_close(websocket::close_reason{}, nothrow_awaitable);
    beast_close_socket(conn->ws.next_layer());
}

enum class Turn { Continue, End };

// One command taken from the channel: a message to send, or the close request.
Task<Turn> handle_command(const ConnectionPtr& conn, Command command,
                          const Sender<SignalEvent>& events) {
    if (!command) {
        co_await close_connection(conn);
        co_return Turn::End;
    }
    auto text = serialize_client_message(*command);
    if (!text) {
        co_await emit(events, error_event(text.error().message));
        co_return Turn::Continue;
    }
    conn->ws.text(true);
    auto [write_error, written] = co_await conn->ws.async_write(asio::buffer(*text), nothrow_awaitable);
    if (write_error) {
        co_await emit(events, SignalEvent::Closed{});
        co_return Turn::End;
    }
    co_return Turn::Continue;
}

// The read that completed. Pings are answered with their payload inside the read itself.
Task<Turn> handle_read(const ConnectionPtr& conn, const Sender<SignalEvent>& events) {
    conn->reading = false;
    conn->read_done = false;
    if (conn->read_error) {
        co_await emit(events, SignalEvent::Closed{});
        co_return Turn::End;
    }
    if (conn->ws.got_text()) {
        const auto data = conn->buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        auto message = deserialize_server_message(text);
        conn->buffer.consume(conn->buffer.size());
        if (message) co_await emit(events, server_event(std::move(message).value()));
    } else {
        conn->buffer.consume(conn->buffer.size());
    }
    co_return Turn::Continue;
}

Task<void> run_open_connection(ConnectionPtr conn, Receiver<Command>& commands,
                               const Sender<SignalEvent>& events) {
    commands.park(conn->waker);
    while (true) {
        if (!conn->reading) start_read(conn);
        // When both sides are ready either may go first.
        const bool commands_first = !conn->read_done || (conn->coin() & 1) != 0;
        if (commands_first) {
            if (auto command = commands.try_recv()) {
                if (co_await handle_command(conn, std::move(*command), events) == Turn::End) break;
                continue;
            }
            if (commands.is_ended()) {
                co_await close_connection(conn);
                break;
            }
        }
        if (conn->read_done) {
            if (co_await handle_read(conn, events) == Turn::End) break;
            continue;
        }
        co_await conn->waker->wait();
    }
    commands.unpark(conn->waker);
    conn->abandon();
}

Task<void> run_connection(SignalEndpoint endpoint, Clock& clock, Receiver<Command>& commands,
                          const Sender<SignalEvent>& events) {
    const auto executor = co_await asio::this_coro::executor;
    auto conn = std::make_shared<Connection>(executor, endpoint.tls);

    const Instant deadline = clock.now() + SIGNAL_CONNECT_TIMEOUT;
    TimerHandle timer = clock.call_at(deadline, [waker = conn->waker] { waker->wake(); });
    struct Attempt {
        bool done = false;
        bool ok = false;
    };
    auto attempt = std::make_shared<Attempt>();
    asio::co_spawn(executor, open_connection(conn, std::move(endpoint)),
                   asio::bind_executor(executor, [conn, attempt](std::exception_ptr error, bool ok) {
                       attempt->done = true;
                       attempt->ok = !error && ok;
                       conn->waker->wake();
                   }));
    while (!attempt->done && clock.now() < deadline) co_await conn->waker->wait();
    timer.cancel();

    if (!attempt->done) {
        conn->abandon();
        co_await emit_failure(events, signal_connect_timeout_text);
        co_return;
    }
    if (!attempt->ok) {
        co_await emit_failure(events, signal_connect_failed_text);
        co_return;
    }
    co_await emit(events, SignalEvent::Connected{});
    co_await run_open_connection(conn, commands, events);
}

Task<void> run_signal_task(std::string endpoint, std::shared_ptr<Clock> clock, Receiver<Command> commands,
                           Sender<SignalEvent> events) {
    auto parsed = parse_signal_endpoint(endpoint);
    if (!parsed) {
        co_await emit_failure(events, signal_connect_failed_text);
    } else {
        co_await run_connection(std::move(*parsed), *clock, commands, events);
    }
    // Leaving drops both channel ends: queued commands are discarded and the owner sees the end.
}

void start_signal_task(const asio::any_io_executor& executor, std::string endpoint, std::shared_ptr<Clock> clock,
                       Receiver<Command> commands, Sender<SignalEvent> events) {
    // A strand: the stream, its handlers and the task never run at the same time on two threads.
    auto strand = asio::make_strand(executor);
    asio::co_spawn(strand, run_signal_task(std::move(endpoint), std::move(clock), std::move(commands), std::move(events)),
                   [](std::exception_ptr error) {
                       if (!error) return;
                       try {
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           append_log_line(std::string("conexão de sinalização: ") + e.what());
                       } catch (...) {
                           append_log_line("conexão de sinalização: erro desconhecido");
                       }
                   });
}

SignalClient make_signal_client(const asio::any_io_executor& executor, std::string endpoint,
                                std::shared_ptr<Clock> clock) {
    auto [command_sender, command_receiver] = make_channel<Command>(SIGNAL_CHANNEL_CAPACITY);
    auto [event_sender, event_receiver] = make_channel<SignalEvent>(SIGNAL_CHANNEL_CAPACITY);
    start_signal_task(executor, std::move(endpoint), std::move(clock), std::move(command_receiver),
                      std::move(event_sender));
    return SignalClient{std::move(command_sender), std::move(event_receiver)};
}

std::string endpoint_from_environment() { return choose_signal_endpoint(std::getenv("CORVNE_SIGNAL_URL")); }

// A clock the caller owns, shared without ownership.
std::shared_ptr<Clock> borrowed(Clock& clock) { return std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &clock); }

}  // namespace

std::string choose_signal_endpoint(const char* variable) {
    if (variable != nullptr && is_valid_utf8(variable)) {
        const std::string_view value(variable);
        if (value.starts_with("wss://") || value.starts_with("ws://")) return std::string(value);
    }
    return std::string(default_signal_endpoint);
}

Task<SignalClient> spawn_signal_client() {
    const auto executor = co_await asio::this_coro::executor;
    co_return make_signal_client(executor, endpoint_from_environment(), std::make_shared<SteadyClock>(executor));
}

Task<SignalClient> spawn_signal_client(Clock& clock) {
    const auto executor = co_await asio::this_coro::executor;
    co_return make_signal_client(executor, endpoint_from_environment(), borrowed(clock));
}

Task<SignalClient> spawn_signal_client(std::string endpoint, Clock& clock) {
    const auto executor = co_await asio::this_coro::executor;
    co_return make_signal_client(executor, std::move(endpoint), borrowed(clock));
}

}  // namespace corvane
