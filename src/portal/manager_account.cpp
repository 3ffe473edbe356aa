/*
 * Runs the manager's sign-in, sign-out, session restore and password check as blocking requests
 * that report through events. Sign-in and restore end in the same ManagerRestored event, and
 * restore goes on to load the fleet with the same token and counter. Sign-out alone has no sink
 * and reports nothing.
 */
#include "portal/manager_account.hpp"

#include "portal/fleet.hpp"
#include "portal/portal_client.hpp"
#include "portal/portal_records.hpp"

namespace corvane {

void portal_login_task(std::string email, std::string password, std::string install_id, PortalEventSink sink,
                       std::uint64_t session_counter) {
    PortalClient client = portal_client(sink.stop);
    // The strings are moved into the body, so the parameters must not be read after this point.
    PortalBody body{
        {"email", std::move(email)}, {"installId", std::move(install_id)}, {"password", std::move(password)}};
    auto reply = request_record(client, {PortalMethod::Post, "/app/login", std::nullopt, std::move(body)},
                                read_login_reply);
    if (reply) {
        // The token comes from the login reply; it is the one the later manager requests need as
        // authorisation.
        post_portal_event(sink, PortalEvent::ManagerRestored{std::move(reply->manager), std::move(reply->token),
                                                             session_counter});
    } else {
        // Unlike the success event, this one carries no session counter.
        post_portal_event(sink, PortalEvent::LoginFailed{reply.take_error()});
    }
    request_repaint(sink);
}

void portal_logout_task(std::string manager_token, std::stop_token stop) {
    // Blocks until the request ends, although its result is dropped.
    PortalClient client = portal_client(std::move(stop));
    (void)client.send({PortalMethod::Post, "/auth/logout", manager_authorization(manager_token), std::nullopt});
}

void portal_restore_session_task(std::string manager_token, PortalEventSink sink, std::uint64_t session_counter) {
    // Carries the result out of the block below, whose end closes this client before fetch_fleet
    // opens its own.
    std::optional<Manager> manager;
    {
        PortalClient client = portal_client(sink.stop);
        const PortalRequest request{PortalMethod::Get, "/auth/me", manager_authorization(manager_token), std::nullopt};
        auto me = request_record(client, request, read_me_reply);
        // A network failure, a refused token and an unreadable reply all leave `manager` empty, so
        // nothing tells them apart afterwards.
        if (me) manager = std::move(me->manager);
    }
    if (manager) {
        // Posted before the fleet is fetched, so the sign-in does not wait for three more
        // requests. The token is copied, not moved, because the next line still needs it.
        post_portal_event(sink, PortalEvent::ManagerRestored{std::move(*manager), manager_token, session_counter});
        post_fleet_result(sink, fetch_fleet(manager_token, sink.stop), session_counter);
    }
    request_repaint(sink);
}

void verify_manager_password(std::string manager_token, std::string password, PortalEventSink sink) {
    PortalClient client = portal_client(sink.stop);
    auto answer = client.send({PortalMethod::Post, "/auth/verify", manager_authorization(manager_token),
                               PortalBody{{"password", std::move(password)}}});
    if (answer) {
        // Only the status counts; the reply's body is not read.
        post_portal_event(sink, PortalEvent::ManagerPasswordVerified{});
    } else if (PortalFailure failure = answer.take_error(); failure.reply && failure.reply->status == 401) {
        std::string text = reply_error_or(*failure.reply, wrong_password_text);
        post_portal_event(sink, PortalEvent::ManagerPasswordRejected{std::move(text)});
    } else {
        post_portal_event(sink, PortalEvent::ManagerPasswordRejected{portal_error_text(std::move(failure))});
    }
    request_repaint(sink);
}

}  // namespace corvane
