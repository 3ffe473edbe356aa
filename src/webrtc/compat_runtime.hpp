#pragma once
// The runtime adapter of the peer layer: its names, the spawn of reader tasks and the UDP socket policy.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/runtime.hpp"

namespace corvane {

enum class UdpSocketMode { Optimised, Plain };

// True only when CORVNE_PLAIN_UDP holds exactly "1".
bool plain_udp_forced(const char* environment_value);

// "Corvane: sockets UDP otimizados indisponíveis ({}); usando UDP comum.\n"
std::string udp_fallback_warning_line(std::string_view error);

// Writes the fallback warning the first time only.
class UdpFallbackWarning {
public:
    explicit UdpFallbackWarning(std::function<void(const std::string&)> write) : write_(std::move(write)) {}
    void warn(std::string_view error);

private:
    std::function<void(const std::string&)> write_;
    std::once_flag once_;
};

// The process-wide warning, written to the standard error stream.
UdpFallbackWarning& process_udp_fallback_warning();

// Prefers the optimised socket unless CORVNE_PLAIN_UDP forces the plain one; `try_optimised` gives the
// error text when the optimised socket cannot be made, and the fallback then warns once.
UdpSocketMode choose_udp_socket_mode(const char* environment_value,
                                     const std::function<std::optional<std::string>()>& try_optimised,
                                     UdpFallbackWarning& warning);

// The stack (GStreamer with libnice) runs its own threads, timers and sockets; libnice's sockets are
// already plain one-datagram sockets, so the UDP policy above never meets an optimised socket there.
class CompatRuntime {
public:
    static constexpr std::string_view name = "corvane-compat";
    static constexpr std::string_view debug_text = "CompatRuntime";

    explicit CompatRuntime(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    const boost::asio::any_io_executor& executor() const { return executor_; }

    // Starts a detached task on the session's runtime; an exception escaping it is dropped.
    void spawn(Task<void> task) const;

private:
    boost::asio::any_io_executor executor_;
};

}  // namespace corvane
