// The start-up lookup of the signalling endpoint against the local portal on loopback.

#include <gtest/gtest.h>

#include "app/signal_endpoint.hpp"
#include "portal_service_process.hpp"
#include "settings/settings_test_env.hpp"

namespace corvane::testing {
namespace {

class SignalEndpointTest : public SettingsTest {
protected:
    // Discovery puts its result in the process-wide environment, so the variable is cleared before
    // and after each test; a leftover value would make the next lookup skip its request.
    SignalEndpointTest() { ::unsetenv(app::signal_url_variable); }
    ~SignalEndpointTest() override { ::unsetenv(app::signal_url_variable); }

    // Keeps unset (nullopt) apart from set but empty, a difference the test of values already set
    // relies on.
    std::optional<std::string> signal_url() const {
        const char* value = std::getenv(app::signal_url_variable);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    // Matches by prefix because the recorded targets carry a query string; each match adds 1.
    std::size_t cluster_requests() {
        std::size_t n = 0;
        for (const auto& target : portal.targets()) n += target.starts_with("/cluster");
        return n;
    }

    // Declared ahead of the member that reads its base_url(), since members are initialised in
    // declaration order.
    PortalServiceProcess portal;
    ScopedEnv portal_url{"CORVNE_PORTAL_URL", portal.base_url()};
    DeviceIdSource id_source = [] {
        DeviceIdSource source;
        source.running_outside_install = false;  // a random UUID, not this machine's
        return source;
    }();
};

TEST_F(SignalEndpointTest, OnlyAWebSocketAddressIsTaken) {
    struct Case {
        std::string body;
        std::optional<std::string> taken;
    };
    // Unknown fields are ignored, but the scheme must be lower-case ws or wss, and a repeated
    // "signal" key, a non-string value or text after the JSON object rejects the whole reply.
    const Case cases[] = {
        {R"({"signal":"wss://sinal.exemplo/signal","region":"sa-east","signal2":1})", "wss://sinal.exemplo/signal"},
        {R"({"signal":"ws://127.0.0.1:9/signal"})", "ws://127.0.0.1:9/signal"},
        {R"({"signal":"WSS://sinal.exemplo/signal"})", std::nullopt},
        {R"({"signal":"http://sinal.exemplo/signal"})", std::nullopt},
        {R"({"signal":"wss://a/signal","signal":"wss://b/signal"})", std::nullopt},
        {R"({"signal":42})", std::nullopt},
        {R"({"signal":"wss://a/signal"} x)", std::nullopt},
        {"<html>erro</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        ::unsetenv(app::signal_url_variable);
        // The variable was cleared just above: an address taken in the previous case would
        // otherwise suppress this request.
        portal.script("/cluster", Json::array({Json{{"body", c.body}}}));
        app::discover_signal_endpoint(id_source);
        EXPECT_EQ(signal_url(), c.taken) << c.body;
    }
    // Each asked with this installation's UUID, which was created and saved on the first run.
    const auto targets = portal.targets();
    const std::string device_id = load_settings().at("deviceId");
    EXPECT_EQ(targets.front(), "/cluster?deviceId=" + device_id);
    // Eight cases give exactly eight requests, so a rejected reply is not asked for again within
    // the same lookup.
    EXPECT_EQ(cluster_requests(), std::size(cases));
}

TEST_F(SignalEndpointTest, AFailingPortalChangesNothing) {
    // The body alone would be accepted, so only the status 500 can be what leaves the variable
    // unset.
    portal.script("/cluster", Json::array({Json{{"status", 500}, {"body", R"({"signal":"wss://a/signal"})"}}}));
    app::discover_signal_endpoint(id_source);
    EXPECT_FALSE(signal_url());
}

TEST_F(SignalEndpointTest, AnyTextAlreadySetIsLeftAloneWithoutARequest) {
    for (const char* value : {"ws://127.0.0.1:1/signal", "", "não é endereço"}) {
        ::setenv(app::signal_url_variable, value, 1);
        app::discover_signal_endpoint(id_source);
        EXPECT_EQ(signal_url(), value);
    }
    // Even the empty string counts as set, so none of the three values leads to a request.
    EXPECT_EQ(cluster_requests(), 0u);

    // A value that is not UTF-8 counts as unset.
    ::setenv(app::signal_url_variable, "ws://\xff", 1);
    EXPECT_TRUE(app::signal_endpoint_lookup_due());
}

}  // namespace
}  // namespace corvane::testing
