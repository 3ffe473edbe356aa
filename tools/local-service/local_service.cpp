/*
 * Reads a service's command line, answers a control port that carries one JSON object per line,
 * and keeps an io_context running until told to stop. serve_control starts a detached accept loop,
 * which starts one detached coroutine per connection, and they all call the same handler. Nothing
 * is answered before run enters io.run(), so a service calls serve_control first and run last; the
 * acceptor is held by reference and must outlive that run.
 */
#include "local_service.hpp"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvane::local_service {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Errors come back as the first element of a tuple instead of being thrown, so a closed connection
// is an ordinary branch in the loops below.
constexpr auto nothrow_awaitable = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> answer_lines(tcp::socket socket, std::shared_ptr<std::function<Json(const Json&)>> handle) {
    asio::streambuf input;
    while (true) {
        auto [ec, size] = co_await asio::async_read_until(socket, input, '\n', nothrow_awaitable);
        if (ec) co_return;
        // A read may bring in more than one line. size counts up to and including the newline, so
        // only that much is consumed and the rest waits for the next round.
        std::string line(asio::buffers_begin(input.data()), asio::buffers_begin(input.data()) + size);
        input.consume(size);
        // With exceptions off, bad text parses to a discarded value, which is not an object: it
        // gets the failure reply and the connection stays open.
        const Json request = Json::parse(line, nullptr, false);
        const std::string reply = dump(request.is_object() ? (*handle)(request) : failure("not a JSON object")) + "\n";
        auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(reply), nothrow_awaitable);
        if (write_error) co_return;
    }
}

asio::awaitable<void> accept_lines(asio::io_context& io, tcp::acceptor& acceptor,
                                   std::shared_ptr<std::function<Json(const Json&)>> handle) {
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(nothrow_awaitable);
        if (ec) co_return;
        asio::co_spawn(io, answer_lines(std::move(socket), handle), asio::detached);
    }
}

void stop_at_end_of_input(asio::io_context& io, asio::posix::stream_descriptor& input) {
    // Static because the read finishes after this call has returned; nothing looks at the content.
    static char chunk[256];
    input.async_read_some(asio::buffer(chunk), [&io, &input](const error_code& ec, std::size_t) {
        // The end of the input arrives as an error, so any failed read stops the service.
        if (ec) {
            io.stop();
        } else {
            stop_at_end_of_input(io, input);
        }
    });
}

}  // namespace

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json failure(std::string text) { return {{"ok", false}, {"error", std::move(text)}}; }

std::optional<CommonOptions> parse_options(int argc, char** argv, const std::map<std::string_view, bool*>& flags,
                                           const ServiceOption& option) {
    CommonOptions out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--stop-with-stdin") {
            out.stop_with_stdin = true;
            continue;
        }
        if (const auto flag = flags.find(name); flag != flags.end()) {
            *flag->second = true;
            continue;
        }
        // Flags are dealt with above this check, so a flag may be the last argument while an
        // option with a value may not.
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        try {
            if (name == "--port") {
                out.port = static_cast<std::uint16_t>(std::stoul(value));
            } else if (name == "--control-port") {
                out.control_port = static_cast<std::uint16_t>(std::stoul(value));
            } else if (!option(name, value)) {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return out;
}

void serve_control(asio::io_context& io, tcp::acceptor& acceptor, std::function<Json(const Json&)> handle) {
    // Each coroutine holds a share of the handler, which keeps it alive after this function
    // returns.
    auto shared = std::make_shared<std::function<Json(const Json&)>>(std::move(handle));
    asio::co_spawn(io, accept_lines(io, acceptor, std::move(shared)), asio::detached);
}

void run(asio::io_context& io, std::uint16_t port, std::uint16_t control_port, bool stop_with_stdin) {
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&io](const error_code&, int) { io.stop(); });
    std::optional<asio::posix::stream_descriptor> input;
    if (stop_with_stdin) {
        // The descriptor object closes what it owns, so it gets a duplicate and the process's own
        // standard input stays open.
        input.emplace(io, ::dup(STDIN_FILENO));
        stop_at_end_of_input(io, *input);
    }
    // std::endl flushes, so a parent reading through a pipe gets the ports before io.run() blocks.
    std::cout << dump({{"port", port}, {"controlPort", control_port}}) << std::endl;
    io.run();
}

}  // namespace corvane::local_service
