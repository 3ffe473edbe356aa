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

using namespace corvane;
using namespace corvane::testing;

namespace {

const PortalRequest cluster_request{PortalMethod::Get, "/cluster?deviceId=x", std::nullopt, std::nullopt};

class PortalClientTest : public PortalTest {
protected:
    PortalClientTest() : PortalTest({"--signal-url", "ws://127.0.0.1:1/signal"}) {}
    Result<PortalReply, PortalFailure> send(const PortalRequest& request) { return portal_client().send(request); }
};

}  // namespace

TEST_F(PortalClientTest, FollowsFourRedirectsAndRefusesTheFifth) {
    portal.script("/cluster", Json::array({{{"redirects", 4}}}));
    auto answer = send(cluster_request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(portal.targets(), (std::vector<std::string>{"/cluster?deviceId=x", "/hop/3/cluster?deviceId=x",
                                                          "/hop/2/cluster?deviceId=x", "/hop/1/cluster?deviceId=x",
                                                          "/cluster?deviceId=x"}));

    const std::size_t before = portal.requests().size();
    portal.script("/cluster", Json::array({{{"redirects", 5}}}));
    auto refused = send(cluster_request);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().reply);
    EXPECT_EQ(portal.requests(before).size(), 5u);  // the fifth redirect answer is not followed
}

TEST_F(PortalClientTest, NoAuthorisationTravelsOnARedirect) {
    const std::string same = portal.base_url();
    const std::string other = "http://localhost:" + std::to_string(portal.port());
    struct Case {
        PortalAuthorization authorization;
        std::string origin;
    } cases[] = {
        {manager_authorization("m-1"), same},
        {manager_authorization("m-1"), other},
        {device_authorization("agt-1"), same},
        {device_authorization("agt-1"), other},
    };
    for (const auto& c : cases) {
        const std::size_t before = portal.requests().size();
        portal.script("/auth/me", Json::array({{{"location", c.origin + "/cluster"}}}));
        auto answer = send({PortalMethod::Get, "/auth/me", c.authorization, std::nullopt});
        EXPECT_TRUE(answer) << c.origin;
        const auto requests = portal.requests(before);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(recorded_header(requests[0], c.authorization.header), c.authorization.value);
        EXPECT_EQ(recorded_header(requests[1], "Authorization"), std::nullopt) << c.origin;
        EXPECT_EQ(recorded_header(requests[1], "Cookie"), std::nullopt) << c.origin;
    }
}

TEST_F(PortalClientTest, A307RepeatsThePostAndA302ContinuesWithAGet) {
    for (const int status : {307, 302}) {
        const std::size_t before = portal.requests().size();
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
        EXPECT_EQ(recorded_header(request, "User-Agent"), std::nullopt);
        EXPECT_EQ(recorded_header(request, "Accept-Encoding"), "gzip");
        EXPECT_EQ(recorded_header(request, "Expect"), std::nullopt);
    }
    EXPECT_EQ(recorded_header(requests[0], "Cookie"), "corvne_portal=m-1");
    EXPECT_EQ(recorded_header(requests[0], "Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].at("body"), "");
    EXPECT_EQ(recorded_header(requests[1], "Content-Type"), "application/json");
    EXPECT_EQ(recorded_header(requests[1], "Cookie"), std::nullopt);
    EXPECT_EQ(requests[1].at("body"), R"({"email":"e","password":"p"})");
}

TEST_F(PortalClientTest, IgnoresTheProxyVariables) {
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
    auto answer = send(cluster_request);
    for (const char* name : names) ::unsetenv(name);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(portal.requests().size(), 1u);
}

TEST_F(PortalClientTest, DecodesGzipReplies) {
    for (const char* encoding : {"gzip", "x-gzip"}) {
        portal.script("/summary", Json::array({{{"json", {{"total", 7}}}, {"encoding", encoding}}}));
        auto answer = send({PortalMethod::Get, "/summary", std::nullopt, std::nullopt});
        ASSERT_TRUE(answer) << encoding;
        auto summary = read_answer(*answer, read_summary);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->total, 7);
    }
}

TEST_F(PortalClientTest, RefusesBodiesAboveTheLimit) {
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
            EXPECT_FALSE(answer.error().reply);
        }
    }
}

TEST_F(PortalClientTest, BaseAddressesUsedAsTheyStand) {
    use_base(portal.base_url() + "/");
    (void)send({PortalMethod::Get, "/auth/me", std::nullopt, std::nullopt});
    EXPECT_EQ(portal.targets(), std::vector<std::string>{"//auth/me"});

    const std::string port = std::to_string(portal.port());
    for (const std::string& base : std::vector<std::string>{"", "127.0.0.1:" + port, "ftp://127.0.0.1:" + port, "http://"}) {
        use_base(base);
        auto answer = send(cluster_request);
        ASSERT_FALSE(answer) << base;
        EXPECT_FALSE(answer.error().reply) << base;
    }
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
        auto answer = PortalClient("https://" + host + ":" + std::to_string(portal.port())).send(cluster_request);
        ASSERT_FALSE(answer) << host;
        EXPECT_FALSE(answer.error().reply) << host;
    }
    EXPECT_TRUE(portal.requests().empty());
}

// The one slow test: the overall limit of 15 s, once before the answer's head and once while its body
// is read, both at once.
TEST_F(PortalClientTest, SlowTheOverallLimitEndsARequest) {
    portal.script("/app/login", Json::array({{{"stall", "headers"}}, {{"stall", "body"}, {"json", {{"token", "t"}}}}}));
    const auto started = std::chrono::steady_clock::now();
    auto sign_in = [this] {
        EventProbe events;
        portal_login_task("e", "p", "i", events.sink(), 0);
        auto list = events.take();
        return list.size() == 1 ? event_as<PortalEvent::LoginFailed>(list[0]).text : std::string("?");
    };
    auto first = std::async(std::launch::async, sign_in);
    portal.wait_request("/app/login");
    auto second = std::async(std::launch::async, sign_in);
    std::vector<std::string> texts{first.get(), second.get()};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Não foi possível falar com o portal do gestor.",
                                               "timed out reading response"}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
}
