#pragma once
// The blocking HTTP/1.1 client of the manager portal.
//
// Each request is bounded by 15 s from its start until its reply body has been read (30 s for the
// connection, which the overall limit cuts first). Replies may come gzip-encoded; a body larger than
// 8 MiB ends the request as a transport failure. No proxy is used, whatever the environment says;
// HTTPS servers are verified against the system's root certificates; no User-Agent of our own goes
// out and no cookie is kept. Redirects are followed here, not by the HTTP library: at most four, never
// from HTTPS down to HTTP, never to another origin for a request that carries a token or a password;
// "Authorization" is never carried over to the next request, the manager's "Cookie" only to the same
// origin.
//
// One client per task; the requests of one client reuse its connection. A stop request ends the
// transfer in flight at once (its sockets are shut down) and every later one, as transport failures.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "portal/portal_error.hpp"
#include "portal/portal_request.hpp"
#include "portal/reply_reader.hpp"

namespace corvane {

inline constexpr std::chrono::milliseconds portal_request_limit{15000};
inline constexpr std::chrono::milliseconds portal_connect_limit{30000};
inline constexpr std::size_t portal_reply_limit = 8 * 1024 * 1024;

struct PortalClientOptions {
    // Once stopped, the transfer in flight ends and no further request goes out.
    std::stop_token stop;
    // When set, the servers are verified against the certificates of this file instead of the
    // system's roots (a local portal with a certificate of its own).
    std::string trusted_certificates;
};

class PortalClient {
public:
    // A client for requests to `base_url` followed by each request's path.
    explicit PortalClient(std::string base_url, PortalClientOptions options = {});
    ~PortalClient();
    PortalClient(PortalClient&&) noexcept;
    PortalClient& operator=(PortalClient&&) noexcept;

    // An answer below 400, or the failure: the portal's answer of 400 or above, or no answer.
    Result<PortalReply, PortalFailure> send(const PortalRequest& request);

private:
    struct Transfer;
    std::string base_url_;
    std::stop_token stop_;
    std::unique_ptr<Transfer> transfer_;
};

// A client for the portal base address of the moment (portal_base_url()), ended by `stop`.
PortalClient portal_client(std::stop_token stop = {});

// Reads an answer's body as a record; the failure is the text for the user: the time-out's own
// text when the body did not arrive in time, else "Failed to read JSON: " and the reader's account.
template <class T>
Result<T, std::string> read_answer(const PortalReply& reply, ReplyRead<T> (*read)(const JsonNode&)) {
    if (reply.body_fault) return fail(*reply.body_fault);
    return read_reply(reply.body, read);
}

// Sends the request and reads its answer as a record; a failure of either is the text for the user.
template <class T>
Result<T, std::string> request_record(PortalClient& client, const PortalRequest& request,
                                      ReplyRead<T> (*read)(const JsonNode&)) {
    auto answer = client.send(request);
    if (!answer) return fail(portal_error_text(answer.take_error()));
    return read_answer(*answer, read);
}

}  // namespace corvane
