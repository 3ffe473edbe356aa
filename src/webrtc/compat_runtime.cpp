/*
 * Decides between an optimised and a plain UDP socket, warning once per UdpFallbackWarning when it
 * has to fall back, and starts detached coroutines on the session's executor.
 */
#include "webrtc/compat_runtime.hpp"

#include <cstdio>
#include <exception>

#include <boost/asio/co_spawn.hpp>

namespace corvane {

bool plain_udp_forced(const char* environment_value) {
    return environment_value != nullptr && std::string_view(environment_value) == "1";
}

std::string udp_fallback_warning_line(std::string_view error) {
    return "Corvane: sockets UDP otimizados indisponíveis (" + std::string(error) + "); usando UDP comum.\n";
}

void UdpFallbackWarning::warn(std::string_view error) {
    // Later errors are dropped even if their text differs; if write_ throws, the next call tries
    // again.
    std::call_once(once_, [&] { write_(udp_fallback_warning_line(error)); });
}

UdpFallbackWarning& process_udp_fallback_warning() {
    static UdpFallbackWarning warning([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    });
    return warning;
}

UdpSocketMode choose_udp_socket_mode(const char* environment_value,
                                     const std::function<std::optional<std::string>()>& try_optimised,
                                     UdpFallbackWarning& warning) {
    // Checked first, so a forced plain socket neither runs try_optimised nor warns.
    if (plain_udp_forced(environment_value)) return UdpSocketMode::Plain;
    if (auto error = try_optimised()) {
        warning.warn(*error);
        return UdpSocketMode::Plain;
    }
    return UdpSocketMode::Optimised;
}

void CompatRuntime::spawn(Task<void> task) const {
    // The handler ignores the exception, so a failing task ends alone and nobody is told.
    boost::asio::co_spawn(executor_, std::move(task), [](std::exception_ptr) {});
}

}  // namespace corvane
