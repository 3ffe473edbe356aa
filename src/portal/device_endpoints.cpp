/*
 * Makes the requests of an enrolled computer, each on a client of its own with the agent token as
 * authorisation. Two of them turn the outcome into a portal event followed by a repaint request;
 * the password check returns its outcome directly to a caller that waits for it.
 */
#include "portal/device_endpoints.hpp"

#include "portal/portal_client.hpp"
#include "portal/portal_records.hpp"

namespace corvane {

void fetch_device_status(std::string agent_token, PortalEventSink sink, std::uint64_t enrolment_counter) {
    // A stop requested through the sink makes send() fail without a reply, which ends in the
    // silent return below.
    PortalClient client = portal_client(sink.stop);
    auto answer = client.send({PortalMethod::Get, "/device/status", device_authorization(agent_token), std::nullopt});
    if (answer) {
        auto reply = read_answer(*answer, read_device_status_reply);
        post_portal_event(sink, PortalEvent::DeviceStatus{reply ? std::move(reply).value() : DeviceStatusReply{},
                                                          enrolment_counter});
    } else if (const PortalFailure& failure = answer.error(); failure.reply && failure.reply->status == 404) {
        // A failure holds a reply only when the portal answered, so its presence is tested before
        // the status is read. The empty optional keeps a 404 distinct from the default reply that
        // stands for an unreadable answer.
        post_portal_event(sink, PortalEvent::DeviceStatus{std::nullopt, enrolment_counter});
    } else {
        return;
    }
    request_repaint(sink);
}

void unenroll_device(std::string email, std::string password, std::string agent_token, PortalEventSink sink) {
    PortalClient client = portal_client(sink.stop);
    auto answer = client.send({PortalMethod::Post, "/device/unenroll", device_authorization(agent_token),
                               PortalBody{{"email", std::move(email)}, {"password", std::move(password)}}});
    if (answer) {
        // The status alone decides here; the body of the answer is not looked at.
        post_portal_event(sink, PortalEvent::Unenrolled{});
    } else if (PortalFailure failure = answer.take_error();
               failure.reply && (failure.reply->status == 401 || failure.reply->status == 403)) {
        std::string text = reply_error_or(*failure.reply, wrong_manager_credentials_text);
        post_portal_event(sink, PortalEvent::UnenrollFailed{std::move(text)});
    } else {
        // Reached for other statuses and also when there was no answer at all, which includes a
        // stopped request.
        post_portal_event(sink, PortalEvent::UnenrollFailed{portal_error_text(std::move(failure))});
    }
    request_repaint(sink);
}

bool verify_close_password(std::string_view agent_token, std::string_view password) {
    PortalClient client = portal_client();
    // Blocks until the answer comes or the request limit runs out. An unreachable portal gives
    // false just as a wrong password does.
    return client
        .send({PortalMethod::Post, "/device/close-verify", device_authorization(agent_token),
               PortalBody{{"password", std::string(password)}}})
        .ok();
}

}  // namespace corvane
