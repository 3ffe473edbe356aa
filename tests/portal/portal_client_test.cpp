// The portal client's transport rules against the local portal: redirects, headers, proxies, gzip,
// TLS, size and time limits.

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "portal/manager_account.hpp"
#include "portal/portal_client.hpp"
#include "portal_test.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

// It carries neither authorization nor body, so the tests that use it exercise the transport rules
// without the credential rules getting in the way.
const PortalRequest cluster_request{PortalMethod::Get, "/cluster?deviceId=x", std::nullopt, std::nullopt};

class PortalClientTest : public PortalTest {
protected:
    PortalClientTest() : PortalTest({"--signal-url", "ws://127.0.0.1:1/signal"}) {}
    // Asks for portal_client() at each call, which lets a test change the base address with
    // use_base() between two sends.
    Result<PortalReply, PortalFailure> send(const PortalRequest& request) { return portal_client().send(request); }
};

}  // namespace

TEST_F(PortalClientTest, FollowsFourRedirectsAndRefusesTheFifth) {
    portal.script("/cluster", Json::array({{{"redirects", 4}}}));
    auto answer = send(cluster_request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // Four redirects make five requests: the original, the hops counting down 3, 2, 1, and then
    // the original target again, which gives the 200 checked above.
    EXPECT_EQ(portal.targets(), (std::vector<std::string>{"/cluster?deviceId=x", "/hop/3/cluster?deviceId=x",
                                                          "/hop/2/cluster?deviceId=x", "/hop/1/cluster?deviceId=x",
                                                          "/cluster?deviceId=x"}));

    // Marks the current length of the portal's record, so that requests(before) below leaves out
    // the five requests of the first half.
    const std::size_t before = portal.requests().size();
    portal.script("/cluster", Json::array({{{"redirects", 5}}}));
    auto refused = send(cluster_request);
    ASSERT_FALSE(refused);
    // Running out of redirects counts as a transport failure: the last 3xx answer is not handed to
    // the caller as a reply.
    EXPECT_FALSE(refused.error().reply);
    EXPECT_EQ(portal.requests(before).size(), 5u);  // the fifth redirect answer is not followed
}

TEST_F(PortalClientTest, CredentialsNeverTravelToAnotherOrigin) {
    const std::string same = portal.base_url();
    // The same portal under another name is another origin.
    const std::string other = "http://localhost:" + std::to_string(portal.port());
    const PortalBody password{{"email", "e"}, {"password", "p"}};
    // Each case pairs one kind of secret with a redirect target. followed says whether a second
    // request may go out at all, and cookie_after is the Cookie header that this second request
    // must carry.
    struct Case {
        const char* what;
        PortalMethod method;
        std::optional<PortalAuthorization> authorization;
        std::optional<PortalBody> body;
        std::string origin;
        bool followed;
        std::optional<std::string> cookie_after;
    } cases[] = {
        {"the manager's cookie, same origin", PortalMethod::Get, manager_authorization("m-1"), std::nullopt, same, true,
         "corvne_portal=m-1"},
        {"the manager's cookie, another origin", PortalMethod::Get, manager_authorization("m-1"), std::nullopt, other,
         false, std::nullopt},
        {"the agent token, same origin", PortalMethod::Get, device_authorization("agt-1"), std::nullopt, same, true,
         std::nullopt},
        {"the agent token, another origin", PortalMethod::Get, device_authorization("agt-1"), std::nullopt, other, false,
         std::nullopt},
        {"a password, same origin", PortalMethod::Post, std::nullopt, password, same, true, std::nullopt},
        {"a password, another origin", PortalMethod::Post, std::nullopt, password, other, false, std::nullopt},
        {"nothing secret, another origin", PortalMethod::Get, std::nullopt, std::nullopt, other, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::size_t before = portal.requests().size();
        // A 307 keeps the method and the body, so following it would resend a password as well as
        // any header. That makes it the strictest status for this check.
        portal.script("/auth/me", Json::array({{{"status", 307}, {"location", c.origin + "/cluster"}}}));
        auto answer = send({c.method, "/auth/me", c.authorization, c.body});
        // Both origins lead to the same portal process, so a request that went to the other name
        // would be recorded here too. This is what makes a count of 1 proof that nothing was sent
        // on.
        const auto requests = portal.requests(before);
        if (!c.followed) {
            ASSERT_FALSE(answer) << c.what;
            EXPECT_FALSE(answer.error().reply) << c.what << ": a transport failure";
            EXPECT_EQ(requests.size(), 1u) << c.what;
            continue;
        }
        // The redirected request may be answered with an error status, since "/cluster" is asked
        // without a device here. A reply of either kind shows that the redirect was followed.
        EXPECT_TRUE(answer || answer.error().reply) << c.what << ": the redirected request was answered";
        ASSERT_EQ(requests.size(), 2u) << c.what;
        // Holds for the agent token on the same origin as well: the redirect is followed but the
        // Authorization header is left behind, while the manager's cookie stays on its own origin.
        EXPECT_EQ(recorded_header(requests[1], "Authorization"), std::nullopt) << c.what;
        EXPECT_EQ(recorded_header(requests[1], "Cookie"), c.cookie_after) << c.what;
        if (c.body) {
            EXPECT_EQ(requests[1].at("body"), R"({"email":"e","password":"p"})") << c.what;
        }
    }
}

TEST_F(PortalClientTest, A307RepeatsThePostAndA302ContinuesWithAGet) {
    // 307 and 302 differ in what the second request looks like: the first must repeat method and
    // body, the second turns the POST into a GET with an empty body.
    for (const int status : {307, 302}) {
        const std::size_t before = portal.requests().size();
        // The location has no scheme or host, so this also covers resolving a relative redirect
        // against the portal's address.
        portal.script("/app/login", Json::array({{{"status", status}, {"location", "/auth/verify"}}}));
        (void)send({PortalMethod::Post, "/app/login", std::nullopt, PortalBody{{"email", "a"}}});
        const auto requests = portal.requests(before);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].at("method"), status == 307 ? "POST" : "GET");
        EXPECT_EQ(requests[1].at("body"), status == 307 ? R"({"email":"a"})" : "");
    }
}

TEST_F(PortalClientTest, SendsOnlyTheHeadersItMeans) {
    (void)send({PortalMethod::Post, "/auth/logout", manager_authorization("m-1"), std::nullopt});
    (void)send({PortalMethod::Post, "/app/login", std::nullopt, PortalBody{{"password", "p"}, {"email", "e"}}});
    const auto requests = portal.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        // Headers an HTTP library may add by itself must be absent. An Expect header, for one, can
        // hold the body back until the server sends an interim answer.
        EXPECT_EQ(recorded_header(request, "User-Agent"), std::nullopt);
        EXPECT_EQ(recorded_header(request, "Accept-Encoding"), "gzip");
        EXPECT_EQ(recorded_header(request, "Expect"), std::nullopt);
    }
    EXPECT_EQ(recorded_header(requests[0], "Cookie"), "corvne_portal=m-1");
    // A POST without a body announces no content type; the JSON type appears just on the request
    // that has a body.
    EXPECT_EQ(recorded_header(requests[0], "Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].at("body"), "");
    EXPECT_EQ(recorded_header(requests[1], "Content-Type"), "application/json");
    EXPECT_EQ(recorded_header(requests[1], "Cookie"), std::nullopt);
    // The body was given with the password first and arrives with the email first: keys are
    // written in sorted order and without spaces, which the exact comparisons of bodies in these
    // tests rely on.
    EXPECT_EQ(requests[1].at("body"), R"({"email":"e","password":"p"})");
}

TEST_F(PortalClientTest, IgnoresTheProxyVariables) {
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    // Points every spelling of the variables at a loopback port other than the portal's. A client
    // that obeyed one would connect there, and the portal would record no request.
    for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
    auto answer = send(cluster_request);
    // Cleared before the first assertion, because a failing ASSERT leaves the test at once and the
    // variables would stay set for later tests in the same process.
    for (const char* name : names) ::unsetenv(name);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(portal.requests().size(), 1u);
}

TEST_F(PortalClientTest, DecodesGzipReplies) {
    // HTTP treats "x-gzip" as an older name for "gzip", so both must be decoded.
    for (const char* encoding : {"gzip", "x-gzip"}) {
        portal.script("/summary", Json::array({{{"json", {{"total", 7}}}, {"encoding", encoding}}}));
        auto answer = send({PortalMethod::Get, "/summary", std::nullopt, std::nullopt});
        ASSERT_TRUE(answer) << encoding;
        // Parsing the body is the real check: bytes left compressed would not read as JSON,
        // although the status would still be 200.
        auto summary = read_answer(*answer, read_summary);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->total, 7);
    }
}

TEST_F(PortalClientTest, RefusesBodiesAboveTheLimit) {
    // The limit is inclusive: a body of exactly portal_reply_limit bytes is answered and one byte
    // more is refused. The gzip case shows that the decoded size is what counts.
    struct Case {
        std::size_t size;
        const char* encoding;
        bool answered;
    } cases[] = {
        {portal_reply_limit, "", true},
        {portal_reply_limit + 1, "", false},
        {portal_reply_limit + 1, "gzip", false},  // small on the wire, too large once decoded
    };
    for (const auto& c : cases) {
        portal.script("/summary", Json::array({{{"size", c.size}, {"encoding", c.encoding}}}));
        auto answer = send({PortalMethod::Get, "/summary", std::nullopt, std::nullopt});
        EXPECT_EQ(answer.ok(), c.answered) << c.size << " " << c.encoding;
        if (!answer) {
            // Too large a body yields no reply at all, not a shortened one, so callers cannot
            // mistake a cut text for a complete one.
            EXPECT_FALSE(answer.error().reply);
        }
    }
}

TEST_F(PortalClientTest, BaseAddressesUsedAsTheyStand) {
    use_base(portal.base_url() + "/");
    (void)send({PortalMethod::Get, "/auth/me", std::nullopt, std::nullopt});
    // Base and path are joined as plain text: a base ending in "/" followed by "/auth/me" gives
    // "//auth/me", with no slash removed.
    EXPECT_EQ(portal.targets(), std::vector<std::string>{"//auth/me"});

    const std::string port = std::to_string(portal.port());
    // In turn: no address, an address without a scheme, a scheme other than HTTP on the portal's
    // own port, and a scheme without a host.
    for (const std::string& base : std::vector<std::string>{"", "127.0.0.1:" + port, "ftp://127.0.0.1:" + port, "http://"}) {
        use_base(base);
        auto answer = send(cluster_request);
        ASSERT_FALSE(answer) << base;
        EXPECT_FALSE(answer.error().reply) << base;
    }
    // The one request is that of the trailing slash above. Two of the refused bases name the
    // portal's real port, so a client that guessed the scheme would raise this count.
    EXPECT_EQ(portal.requests().size(), 1u);
}

TEST_F(PortalClientTest, AnswersCutOffAreTransportFailures) {
    portal.script("/cluster", Json::array({{{"drop", true}}}));
    auto answer = send(cluster_request);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().reply);
}

TEST(PortalClientTls, ASelfSignedPortalIsRefused) {
    PortalServiceProcess portal({"--tls"});
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        // Built without client options, so no extra certificate is trusted and the self-signed one
        // has nothing to vouch for it.
        auto answer = PortalClient("https://" + host + ":" + std::to_string(portal.port())).send(cluster_request);
        ASSERT_FALSE(answer) << host;
        EXPECT_FALSE(answer.error().reply) << host;
    }
    // The handshake fails before any HTTP is sent, so the portal has no request to record.
    EXPECT_TRUE(portal.requests().empty());
}

// A portal on TLS whose certificate, made at its start, the client is told to trust.
struct TrustedTlsPortal {
    // The folder is passed on explicitly because the portal's command line, with the certificate
    // path in it, is put together while this object is still being built.
    explicit TrustedTlsPortal(std::vector<std::string> options = {}) : portal(arguments(folder, std::move(options))) {}
    static std::vector<std::string> arguments(const TempDir& folder, std::vector<std::string> options) {
        options.insert(options.end(), {"--tls", "--certificate-out", (folder.path() / "portal.pem").string()});
        return options;
    }
    PortalClient client(const std::string& host) const {
        // The portal writes this file when it starts, so the client reads the certificate of this
        // very process and a new one for each test.
        return PortalClient("https://" + host + ":" + std::to_string(portal.port()),
                            PortalClientOptions{{}, (folder.path() / "portal.pem").string()});
    }
    // Must stay declared before portal: members are built in this order, and the portal's
    // arguments need the folder's path. Destruction runs the other way, so the process goes before
    // its folder.
    TempDir folder;
    PortalServiceProcess portal;
};

TEST(PortalClientTls, ATrustedCertificateOnlyForTheNameItGives) {
    TrustedTlsPortal own_name;
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        // No cookie is sent, so the expected answer is a 401. Getting a status at all proves that
        // the certificate was accepted for this host.
        auto answer = own_name.client(host).send({PortalMethod::Get, "/auth/me", std::nullopt, std::nullopt});
        ASSERT_FALSE(answer) << host;
        ASSERT_TRUE(answer.error().reply) << host << ": the portal answered over TLS";
        EXPECT_EQ(answer.error().reply->status, 401) << host;
    }

    // Signed by a trusted key, but for another host: refused before any request goes out.
    TrustedTlsPortal other_name({"--tls-name", "portal.corvane.com.br"});
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        auto answer = other_name.client(host).send({PortalMethod::Get, "/auth/me", std::nullopt, std::nullopt});
        ASSERT_FALSE(answer) << host;
        EXPECT_FALSE(answer.error().reply) << host;
    }
    EXPECT_TRUE(other_name.portal.requests().empty());
}

TEST(PortalClientTls, ARedirectFromHttpsDownToHttpIsNotFollowed) {
    TrustedTlsPortal secure;
    PortalServiceProcess plain;
    const std::string plain_base = plain.base_url();
    const std::string secure_base = "https://127.0.0.1:" + std::to_string(secure.portal.port());
    // The same redirect is tried twice, first staying on HTTPS and then going down to HTTP, so the
    // scheme is what decides.
    for (const std::string& target : {secure_base + "/cluster", plain_base + "/cluster"}) {
        const std::size_t before = secure.portal.requests().size();
        secure.portal.script("/summary", Json::array({{{"location", target}}}));
        auto answer = secure.client("127.0.0.1").send({PortalMethod::Get, "/summary", std::nullopt, std::nullopt});
        const bool down_to_plain = target.starts_with("http:");
        ASSERT_FALSE(answer) << target;
        // Both targets end in a failure, but of different kinds: on HTTPS the redirect is followed
        // and the portal's error reply comes back, while on HTTP there is no reply because the
        // client stops.
        EXPECT_EQ(answer.error().reply.has_value(), !down_to_plain) << target;
        EXPECT_EQ(secure.portal.requests(before).size(), down_to_plain ? 1u : 2u) << target;
    }
    EXPECT_TRUE(plain.requests().empty()) << "nothing went out in the clear";
}

// The one slow test: the overall limit of 15 s, once before the answer's head and once while its body
// is read, both at once.
TEST_F(PortalClientTest, SlowTheOverallLimitEndsARequest) {
    // The two replies are used up in order, one per sign-in: the first stalls before its headers,
    // the second after them, while the body is due.
    portal.script("/app/login", Json::array({{{"stall", "headers"}}, {{"stall", "body"}, {"json", {{"token", "t"}}}}}));
    const auto started = std::chrono::steady_clock::now();
    auto sign_in = [this] {
        EventProbe events;
        portal_login_task("e", "p", "i", events.sink(), 0);
        auto list = events.take();
        // Any other number of events gives "?", which fails the comparison below instead of
        // reading past the list.
        return list.size() == 1 ? event_as<PortalEvent::LoginFailed>(list[0]).text : std::string("?");
    };
    // The explicit launch policy matters: a deferred call would not start until get(), so
    // wait_request would wait for a request that had not been sent.
    auto first = std::async(std::launch::async, sign_in);
    portal.wait_request("/app/login");
    auto second = std::async(std::launch::async, sign_in);
    std::vector<std::string> texts{first.get(), second.get()};
    // The texts are compared as a set, whichever sign-in finishes first; the capital "N" sorts
    // before the small "t".
    std::sort(texts.begin(), texts.end());
    // The stalled headers give the general text for an unreachable portal, whereas the stalled
    // body gives the reader's own timeout text.
    EXPECT_EQ(texts, (std::vector<std::string>{"Não foi possível falar com o portal do gestor.",
                                               "timed out reading response"}));
    // A lower bound a second under the limit: it shows that the overall time limit ended the
    // requests and not an early error, with some room for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
}
