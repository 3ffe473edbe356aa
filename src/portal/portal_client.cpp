/*
 * Sends portal requests over one libcurl handle and sorts the outcome into a reply below 400 or a
 * failure. PortalClient::send owns the deadline and the redirect loop; for each address it calls
 * Transfer::perform, which sets up the handle, runs it and collects what the static callbacks
 * stored in the Transfer. A stop request reaches a running transfer in two ways, through the
 * progress callback and by shutting its sockets down from the stopping thread, so the socket set
 * is guarded by a mutex.
 */
#include "portal/portal_client.hpp"

#include <curl/curl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "portal/portal_error.hpp"
#include "portal/redirect_policy.hpp"

namespace corvane {

namespace {

void initialise_curl_once() {
    static std::once_flag once;
    // Global initialisation has to come before the first handle and must run once even when
    // several threads create clients together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    // libcurl copies the line, so a temporary string may be passed.
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

// One easy handle with the client's settings, and what the current request has received so far.
struct PortalClient::Transfer {
    // One request to one address, redirects not followed.
    struct Hop {
        long status = 0;
        std::string body;
        // Set when the head arrived but the body broke off; `body` then holds the part that was
        // received.
        std::optional<std::string> body_fault;
        std::optional<std::string> location;
    };

    // Sets what stays the same for all requests of the handle; perform() sets the rest. A failed
    // curl_easy_init leaves `curl` null, which send() checks before use.
    Transfer(std::stop_token stop_token, const std::string& trusted_certificates)
        : curl(curl_easy_init()), stop(std::move(stop_token)) {
        if (curl == nullptr) return;
        // Keeps libcurl from using signals for timeouts, which do not suit a program with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // An empty string turns proxies off, including those named in environment variables;
        // leaving the option unset would not.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // send() follows redirects itself, because it decides at each one whether the
        // authorisation goes along.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(portal_connect_limit.count()));
        // Ends the transfer early when the announced length is too large. A length may be missing,
        // and a gzip body grows when unpacked, so on_body also counts the bytes it gets.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(portal_reply_limit));
        // libcurl keeps these pointers into the object, so a Transfer must stay at its address; it
        // is neither copied nor moved.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        if (!trusted_certificates.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, trusted_certificates.c_str());
        if (stop.stop_possible()) {
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
            // The progress callback comes about once a second while nothing arrives; shutting the
            // sockets down wakes the transfer at once.
            curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Transfer::open_socket);
            curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
            curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::close_socket);
            curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
            // Runs on the thread that requests the stop, or right here if the stop came earlier.
            // It only shuts the sockets down; closing them is left to close_socket, so a
            // descriptor still in use by libcurl is not handed out again.
            on_stop.emplace(stop, [this] {
                const std::lock_guard lock(sockets_mutex);
                for (const curl_socket_t socket : sockets) ::shutdown(socket, SHUT_RDWR);
            });
        }
    }
    ~Transfer() {
        // Waits for a stop callback running on another thread. The cleanup after it may close kept
        // connections through close_socket, which still needs the mutex and the set.
        on_stop.reset();
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // None when nothing usable answered.
    std::optional<Hop> perform(const std::string& url, PortalMethod method, const std::optional<std::string>& body,
                               const PortalAuthorization* authorization, std::chrono::milliseconds limit) {
        // The handle serves several requests, so what the previous one left must go before the
        // callbacks add to it.
        status = 0;
        headers_done = false;
        oversized = false;
        received.clear();
        error[0] = '\0';

        HeaderList headers;
        headers.add("Expect:");  // no wait for "100 Continue"
        if (authorization != nullptr) headers.add(authorization->header + ": " + authorization->value);
        if (method == PortalMethod::Post) {
            // Without a body, no content type either (the library would add a form type).
            headers.add(body ? "Content-Type: application/json" : "Content-Type:");
            // Never a null pointer: the library would then read the body from the standard input.
            const char* data = body ? body->c_str() : "";
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
            // libcurl does not copy the data; `body` has to live until the transfer is over.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
        // Zero would mean no limit to libcurl; send() passes only positive values.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));

        const CURLcode code = curl_easy_perform(curl);
        // The header list is freed on return and the body belongs to the caller, so the handle
        // must not keep pointers to them.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

        // Too large or stopped counts as no answer, even if the head arrived complete.
        if (oversized || code == CURLE_FILESIZE_EXCEEDED || code == CURLE_ABORTED_BY_CALLBACK) return std::nullopt;
        // Without a complete head there is no final status to report.
        if (code != CURLE_OK && !headers_done) return std::nullopt;
        // The answer's head arrived; a failure from here on is one of reading its body.
        Hop hop;
        hop.status = status;
        hop.body = std::move(received);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            hop.body_fault = std::string(reply_timed_out_text);
        } else if (code != CURLE_OK) {
            // The error buffer has the more precise text but may be empty; the general text of the
            // code then takes its place.
            const char* why = error[0] != '\0' ? error : curl_easy_strerror(code);
            hop.body_fault = std::string(reply_read_failure_prefix) + why;
        }
        char* location = nullptr;
        // libcurl gives the target as an absolute address, with a relative Location already
        // resolved. The string belongs to the handle, so it is copied.
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            hop.location = location;
        }
        return hop;
    }

    // Called once for each header line. Returning anything but the full length would abort the
    // transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 200 OK": a new answer begins (an interim 1xx one may come first).
            const auto space = line.find(' ');
            // Stays 0 when the status line has no readable number, and the blank line after it
            // then does not complete the head.
            long code = 0;
            if (space != std::string_view::npos) {
                std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
            }
            self.status = code;
            self.headers_done = false;
        } else if (line == "\r\n" || line == "\n") {
            // The blank line after "HTTP/1.1 100 Continue" leaves the flag false; the one after a
            // following "HTTP/1.1 200 OK" sets it.
            if (self.status >= 200) self.headers_done = true;
        }
        return size * count;
    }

    static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
        auto& self = *static_cast<Transfer*>(user);
        const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket == CURL_SOCKET_BAD) return socket;
        const std::lock_guard lock(self.sockets_mutex);
        self.sockets.insert(socket);
        // Covers a stop whose callback went through the set before this socket was in it: the stop
        // is already visible by then, and the lock keeps the two from missing each other.
        if (self.stop.stop_requested()) ::shutdown(socket, SHUT_RDWR);
        return socket;
    }

    static int close_socket(void* user, curl_socket_t socket) {
        auto& self = *static_cast<Transfer*>(user);
        const std::lock_guard lock(self.sockets_mutex);
        // Erased before closing and under the lock, since the system may reuse the number at once
        // and the stop callback would then shut down an unrelated socket.
        self.sockets.erase(socket);
        return ::close(socket);
    }

    // Also called while nothing arrives (about once a second at least): a stop ends the transfer.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A value other than zero makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which
        // perform() turns into no answer.
        return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        // Counts unpacked bytes. A body of exactly the limit passes; one byte more sets the flag,
        // and the short return value aborts the transfer.
        if (self.received.size() + bytes > portal_reply_limit) {
            self.oversized = true;
            return 0;
        }
        self.received.append(data, bytes);
        return bytes;
    }

    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    long status = 0;
    bool headers_done = false;
    bool oversized = false;
    std::string received;
    std::stop_token stop;
    std::mutex sockets_mutex;
    std::set<curl_socket_t> sockets;
    // Last: gone first, so that it never runs on a transfer being taken apart.
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

PortalClient::PortalClient(std::string base_url, PortalClientOptions options)
    : base_url_(std::move(base_url)), stop_(options.stop) {
    initialise_curl_once();
    // `stop_` took its copy of the token in the initialiser list, so the original can be moved
    // away here.
    transfer_ = std::make_unique<Transfer>(std::move(options.stop), options.trusted_certificates);
}

// Defined here because destroying the unique_ptr needs the complete Transfer type.
PortalClient::~PortalClient() = default;
// Only the pointer changes hands; the Transfer keeps its address, so the pointers libcurl holds
// stay valid.
PortalClient::PortalClient(PortalClient&&) noexcept = default;
PortalClient& PortalClient::operator=(PortalClient&&) noexcept = default;

Result<PortalReply, PortalFailure> PortalClient::send(const PortalRequest& request) {
    using namespace std::chrono;
    // A moved-from client has no transfer and fails here, without a reply in the failure.
    if (!transfer_ || transfer_->curl == nullptr) return fail(PortalFailure{});
    // One deadline covers the whole chain: if the first address takes two seconds, the next gets
    // the limit less those two.
    const auto deadline = steady_clock::now() + portal_request_limit;

    std::string url = base_url_ + request.path;
    if (!is_http_address(url)) return fail(PortalFailure{});
    PortalMethod method = request.method;
    std::optional<std::string> body;
    if (request.body) body = portal_body_text(*request.body);
    const PortalAuthorization* authorization = request.authorization ? &*request.authorization : nullptr;
    // A password in the body counts as a credential even without an authorisation header. The
    // value is fixed for the whole chain, though the header may be dropped on the way.
    const bool carries_credentials =
        request.authorization.has_value() || (request.body && request.body->contains("password"));

    for (int followed = 0;; ++followed) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds::zero() || stop_.stop_requested()) return fail(PortalFailure{});
        auto hop = transfer_->perform(url, method, body, authorization, left);
        if (!hop || stop_.stop_requested()) return fail(PortalFailure{});
        // A redirect status without a target falls through and is returned as an ordinary reply.
        if (is_redirect_status(hop->status) && hop->location) {
            // A redirect whose body broke off is no answer either.
            auto next =
                hop->body_fault ? std::nullopt : follow_redirect(url, *hop->location, followed, carries_credentials);
            if (!next) return fail(PortalFailure{});
            // When the method is not kept, the body goes with it, so a password in it is not sent
            // to the next address.
            if (!redirect_keeps_method(hop->status)) {
                method = PortalMethod::Get;
                body.reset();
            }
            // The manager's cookie stays with its origin; "Authorization" never travels on.
            if (authorization != nullptr && !(authorization->header == "Cookie" && same_origin(url, *next))) {
                // Not restored later: a chain that comes back to the first origin goes on without
                // the header.
                authorization = nullptr;
            }
            // Replaced only now, because the origin check above compares the old address with the
            // new one.
            url = std::move(*next);
            continue;
        }
        PortalReply reply{hop->status, std::move(hop->body), std::move(hop->body_fault)};
        // The reply travels inside the failure, so callers can still read its status and error
        // text.
        if (reply.status >= 400) return fail(PortalFailure{std::move(reply)});
        return reply;
    }
}

// The empty certificate path leaves libcurl's default trust store in place.
PortalClient portal_client(std::stop_token stop) { return PortalClient(portal_base_url(), {std::move(stop), {}}); }

}  // namespace corvane
