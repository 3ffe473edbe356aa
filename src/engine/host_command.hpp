/*
 * Small value structs, one per order from the interface, are wrapped by HostCommand in a variant,
 * so that one channel carries them all and the host task picks its branch by the alternative held.
 */
#pragma once
// The interface's commands to the host task.

#include <string>
#include <type_traits>
#include <variant>

#include "core/uuid.hpp"
#include "transport/signal_messages.hpp"

namespace corvane {

namespace host_command {
// The user's consent answer to an IncomingRequest.
struct Decide {
    // An answer whose id is not the pending request's is dropped by the host task.
    Uuid request_id;
    bool accept = false;
    Permissions permissions;
};
struct RenewId {};
struct Enroll {
    std::string token;
};
struct ForgetAgentToken {};
struct NewAccessCode {};
struct PortalReply {
    std::string body;
};
}  // namespace host_command

struct HostCommand {
    using Decide = host_command::Decide;
    using RenewId = host_command::RenewId;
    using Enroll = host_command::Enroll;
    using ForgetAgentToken = host_command::ForgetAgentToken;
    using NewAccessCode = host_command::NewAccessCode;
    using PortalReply = host_command::PortalReply;
    using Variant = std::variant<Decide, RenewId, Enroll, ForgetAgentToken, NewAccessCode, PortalReply>;

    HostCommand() = default;
    // The second condition leaves copies and moves of HostCommand itself to the implicit
    // constructors.
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, HostCommand>>>
    HostCommand(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;
};

}  // namespace corvane
