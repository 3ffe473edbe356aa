// The reply readers and the pure rules of the portal client, without a network.

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/percent_encode.hpp"
#include "portal/portal_error.hpp"
#include "portal/portal_event.hpp"
#include "portal/portal_records.hpp"
#include "portal/portal_request.hpp"
#include "portal/redirect_policy.hpp"
#include "portal/reply_reader.hpp"

using namespace corvane;

namespace {

// With depth 127 inside `{"x":`, the object is level 1 and the last `[` is level 128, at column 5
// + 127 = 132, which is where the refusal is expected.
std::string nested_array(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The failure text of reading `body` with `read`, or "ok" when it reads.
template <class T>
std::string outcome(std::string_view body, ReplyRead<T> (*read)(const JsonNode&)) {
    // T is deduced from the reader's function pointer, so a case names only the reader. A body
    // accepted by mistake comes back as "ok" and shows up as a text mismatch.
    auto result = read_reply(body, read);
    return result ? "ok" : result.error();
}

}  // namespace

// Columns count from 1 and mark where reading stopped: a missing field or a wrong array length is
// reported at the closing bracket, a wrong value at its last character, a duplicate at the end of
// the second key. In `{"manager":null` eleven characters precede null, so the column is 15. A cut
// body reports its last character, hence column 0 for an empty one.
TEST(ReplyReader, DescribesEachRefusalWithItsPosition) {
    struct Case {
        const char* what;
        // The readers return different record types, so each case wraps its call in a function
        // that yields plain text and one table can hold them all.
        std::function<std::string()> read;
        // The two large counters fail differently: 9223372036854775808 is one above the i64
        // maximum and is refused by value, while 18446744073709551616 is one above the u64
        // maximum, is read as floating point and is refused by type.
        std::string expected;
    } cases[] = {
        {"sign-in without token", [] { return outcome(R"({"manager":{"name":"A","email":"a@x"}})", read_login_reply); },
         "Failed to read JSON: missing field `token` at line 1 column 38"},
        {"manager null", [] { return outcome(R"({"manager":null,"token":"t"})", read_login_reply); },
         "Failed to read JSON: invalid type: null, expected struct Manager at line 1 column 15"},
        {"company null", [] { return outcome(R"({"manager":{"name":"A","company":null,"email":"e"},"token":"t"})", read_login_reply); },
         "Failed to read JSON: invalid type: null, expected a string at line 1 column 37"},
        {"email twice", [] { return outcome(R"({"manager":{"name":"A","email":"e","email":"f"},"token":"t"})", read_login_reply); },
         "Failed to read JSON: duplicate field `email` at line 1 column 42"},
        {"manager array without email", [] { return outcome(R"({"manager":["A","C"],"token":"t"})", read_login_reply); },
         "Failed to read JSON: invalid length 2, expected struct Manager with 3 elements at line 1 column 20"},
        {"reply not a record", [] { return outcome("5", read_login_reply); },
         "Failed to read JSON: invalid type: integer `5`, expected struct Body at line 1 column 1"},
        {"counter above i64", [] { return outcome(R"({"total":9223372036854775808})", read_summary); },
         "Failed to read JSON: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
        {"counter beyond u64", [] { return outcome(R"({"total":18446744073709551616})", read_summary); },
         "Failed to read JSON: invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 29"},
        {"counter with fraction", [] { return outcome(R"({"online":1.5})", read_summary); },
         "Failed to read JSON: invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
        {"groups missing", [] { return outcome("{}", read_groups); },
         "Failed to read JSON: missing field `groups` at line 1 column 2"},
        {"groups not a sequence", [] { return outcome(R"({"groups":{}})", read_groups); },
         "Failed to read JSON: invalid type: map, expected a sequence at line 1 column 12"},
        {"groups empty array form", [] { return outcome("[]", read_groups); },
         "Failed to read JSON: invalid length 0, expected struct Groups with 1 element at line 1 column 2"},
        {"online boolean", [] { return outcome(R"({"devices":[{"device_id":"d","name":"n","online":true}]})", read_devices); },
         "Failed to read JSON: invalid type: boolean `true`, expected i64 at line 1 column 53"},
        {"device a string", [] { return outcome(R"({"devices":["d\"1\n"]})", read_devices); },
         R"(Failed to read JSON: invalid type: string "d\"1\n", expected struct Device at line 1 column 20)"},
        {"device array too short", [] { return outcome(R"({"devices":[["d"]]})", read_devices); },
         "Failed to read JSON: invalid length 1, expected struct Device with 8 elements at line 1 column 17"},
        {"group array too long", [] { return outcome(R"({"groups":[["g","n",1,2]]})", read_groups); },
         "Failed to read JSON: invalid length 4, expected struct Group with 3 elements at line 1 column 24"},
        {"position on a later line", [] { return outcome("{\n  \"manager\": null,\n  \"token\": \"t\"\n}", read_login_reply); },
         "Failed to read JSON: invalid type: null, expected struct Manager at line 2 column 17"},
        {"empty body", [] { return outcome("", read_summary); }, "Failed to read JSON: EOF while parsing a value at line 1 column 0"},
        {"cut object", [] { return outcome(R"({"total":1)", read_summary); },
         "Failed to read JSON: EOF while parsing an object at line 1 column 10"},
        {"no colon", [] { return outcome(R"({"total" 1})", read_summary); }, "Failed to read JSON: expected `:` at line 1 column 10"},
        {"key not a string", [] { return outcome("{1:2}", read_summary); }, "Failed to read JSON: key must be a string at line 1 column 2"},
        {"trailing characters", [] { return outcome(R"({"total":1} x)", read_summary); },
         "Failed to read JSON: trailing characters at line 1 column 13"},
        {"html", [] { return outcome("<html></html>", read_summary); }, "Failed to read JSON: expected value at line 1 column 1"},
        {"nesting 128", [] { return outcome(R"({"x":)" + nested_array(127) + "}", read_summary); },
         "Failed to read JSON: recursion limit exceeded at line 1 column 132"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
}

TEST(ReplyReader, ReadsObjectAndArrayFormsSkippingUnknownMembers) {
    // The skipped member holds a `token` of its own, a number at a deeper level. It must neither
    // count as a duplicate of the real one nor be checked as a string.
    auto login = read_reply(
        R"({"extra":{"deep":[1,{"token":5}],"n":null},"token":"tok","manager":{"email":"e@x","name":"N","more":[{}]}})",
        read_login_reply);
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(login->token, "tok");
    EXPECT_EQ(login->manager.name, "N");
    // A company that is left out reads as empty text, whereas an explicit null is refused in the
    // table above.
    EXPECT_EQ(login->manager.company, "");
    EXPECT_EQ(login->manager.email, "e@x");

    // In array form the position names the field: manager then token outside, and name, company,
    // email inside.
    auto by_position = read_reply(R"([["N","C","e@x"],"tok"])", read_login_reply);
    ASSERT_TRUE(by_position) << by_position.error();
    EXPECT_EQ(by_position->manager.company, "C");

    // A summary array may stop early and the counters left out become 0, unlike a manager or
    // device array, whose length must match exactly.
    auto summary = read_reply("[3,2,1]", read_summary);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->total, 3);
    EXPECT_EQ(summary->online, 2);
    EXPECT_EQ(summary->offline, 1);
    EXPECT_EQ(summary->groups, 0);
    EXPECT_EQ(summary->alerts, 0);
    // The lowest i64 still fits, so the accepted range includes its negative end; the unknown
    // `later` is passed over.
    EXPECT_EQ(read_reply(R"({"alerts":-9223372036854775808,"later":1})", read_summary)->alerts, INT64_MIN);

    // Both forms may be mixed in one list. The array form needs all eight elements, here with the
    // group id and group name in fifth and sixth place and last_seen at the end.
    auto devices = read_reply(
        R"({"devices":[{"device_id":"a","name":"A","code":null,"online":2,"os":null,"last_seen":null},)"
        R"(["b","B","123456789",1,"g","G","Windows",17]]})",
        read_devices);
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->devices.size(), 2u);
    EXPECT_EQ(devices->devices[0].code, std::nullopt);
    EXPECT_EQ(devices->devices[0].group_id, std::nullopt);
    // The value 2 survives as it is: online is a count or code kept as an integer, not reduced to
    // true or false.
    EXPECT_EQ(devices->devices[0].online, 2);
    EXPECT_EQ(devices->devices[1].group_name, "G");
    EXPECT_EQ(devices->devices[1].last_seen, 17);

    // Here a null or absent manager is a valid answer and leaves the optional empty, while the
    // sign-in reader refuses the same null.
    auto me = read_reply(R"({"manager":null})", read_me_reply);
    ASSERT_TRUE(me);
    EXPECT_FALSE(me->manager);
    EXPECT_FALSE(read_reply("{}", read_me_reply)->manager);

    auto status = read_reply(R"({"close":[true],"company":"Acme"})", read_device_status_reply);
    ASSERT_TRUE(status);
    // `[true]` is the array form of the `close` record, so its first element fills `required`; the
    // empty array below falls back to false.
    EXPECT_TRUE(status->close.required);
    EXPECT_FALSE(read_reply(R"({"close":[]})", read_device_status_reply)->close.required);
    // This checks the read itself, not `required`: a null company makes the whole reply fail. The
    // line below does the same for a repeated key.
    EXPECT_FALSE(read_reply(R"({"close":{"required":true},"company":null})", read_device_status_reply));
    EXPECT_FALSE(read_reply(R"({"signal":"a","signal":"b"})", read_cluster_reply));
}

// A reply of tiny values builds a tree many times its size: more values than the limit are refused
// while reading, before the tree grows further; a fleet at the limit still reads.
TEST(ReplyReader, RefusesARepliesOfTooManyValues) {
    // The argument is an upper bound that must be at least 2, since the subtraction is unsigned. A
    // device costs nine values: its array plus eight elements.
    const auto devices_of = [](std::size_t values) {
        // One value for the object and the array, nine for each device in its array form.
        std::string body = R"({"devices":[)";
        for (std::size_t i = 0; i + 9 <= values - 2; i += 9) {
            if (i > 0) body += ',';
            body += R"(["d","n",null,0,null,null,null,null])";
        }
        return body + "]}";
    };
    // Rounds the limit down to a whole number of devices, so the body built holds exactly this
    // many values. With a limit of 100, 98 / 9 gives 10 devices and 2 + 90 = 92 values.
    const std::size_t at_limit = 2 + (portal_reply_value_limit - 2) / 9 * 9;
    const auto fleet = read_reply(devices_of(at_limit), read_devices);
    ASSERT_TRUE(fleet) << fleet.error();
    EXPECT_EQ(fleet->devices.size(), (portal_reply_value_limit - 2) / 9);

    // The loop adds one zero per allowed value to the first, so the zeros alone exceed the limit
    // by one, before the array itself is counted.
    std::string zeros = "[0";
    for (std::size_t i = 0; i < portal_reply_value_limit; ++i) zeros += ",0";
    zeros += "]";
    const std::string text = outcome(zeros, read_devices);
    // Only the start is compared because the column depends on the limit. The text must be about
    // the count, although a bare zero is no device list either.
    EXPECT_TRUE(text.starts_with("Failed to read JSON: too many values at line 1 column ")) << text.substr(0, 80);
}

// The order of precedence shows in the cases: no reply gives the unreachable text, 401 ignores the
// body, then a string `error` is used even when empty, and otherwise the status number is shown. A
// reply whose reading broke off also falls back to the number, though its body would parse.
TEST(PortalErrorText, EveryFailureHasItsText) {
    // The empty third member means the body was read without trouble; the last case fills it in by
    // hand.
    auto failure = [](long status, std::string body) { return PortalFailure{PortalReply{status, std::move(body), {}}}; };
    struct Case {
        PortalFailure failure;
        std::string expected;
    } cases[] = {
        {PortalFailure{}, "Não foi possível falar com o portal do gestor."},
        {failure(401, R"({"error":"Sessão expirada"})"), "E-mail ou senha incorretos."},
        {failure(500, R"({"error":"Falha interna"})"), "Falha interna"},
        {failure(500, R"({"error":""})"), ""},
        {failure(500, R"({"error":"a","error":"b"})"), "b"},
        {failure(502, "<html><body>Bad gateway</body></html>"), "O portal respondeu com erro 502."},
        {failure(502, R"({"error":7})"), "O portal respondeu com erro 502."},
        {failure(503, R"(["error"])"), "O portal respondeu com erro 503."},
        {PortalFailure{PortalReply{500, R"({"error":"x"})", "timed out reading response"}}, "O portal respondeu com erro 500."},
    };
    // The loop variable is a non-const reference so that each failure can be moved out; a case is
    // therefore good for one call.
    for (auto& c : cases) EXPECT_EQ(portal_error_text(std::move(c.failure)), c.expected);
}

TEST(PortalRequest, BaseAddressEncodingAndBody) {
    struct BaseCase {
        // Unset and empty differ: null yields the built-in address, while "" is returned as it is.
        // Spaces and a trailing slash are also kept, but a value that is not UTF-8, such as one
        // with the byte FF, yields the built-in address.
        const char* value;  // null: unset
        std::string expected;
    } bases[] = {
        {nullptr, std::string(builtin_portal_base_url)},
        {"", ""},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
        {" https://x ", " https://x "},
        {"http://\xFF", std::string(builtin_portal_base_url)},
    };
    for (const auto& c : bases) {
        // A null pointer must not reach setenv, so that case removes the variable, which also
        // clears the previous case's value.
        if (c.value) {
            ::setenv("CORVNE_PORTAL_URL", c.value, 1);
        } else {
            ::unsetenv("CORVNE_PORTAL_URL");
        }
        EXPECT_EQ(portal_base_url(), c.expected);
    }
    ::unsetenv("CORVNE_PORTAL_URL");

    EXPECT_EQ(percent_encode("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"), "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
    // Encoding works on UTF-8 bytes, so ç becomes two escapes, %C3%A7. The slash is escaped too,
    // which keeps the text within one path segment.
    EXPECT_EQ(percent_encode("a b/ç~._"), "a%20b%2F%C3%A7~._");

    // Members come out sorted by key whatever order they are given in, and only the quote is
    // escaped; ação stays as UTF-8.
    EXPECT_EQ(portal_body_text({{"password", "p\"1"}, {"email", "ação@x"}, {"installId", "i"}}),
              R"({"email":"ação@x","installId":"i","password":"p\"1"})");
    EXPECT_EQ(device_authorization("agt-1").value, "Bearer agt-1");
    EXPECT_EQ(manager_authorization("m 1").value, "corvne_portal=m 1");
}

TEST(RedirectPolicy, FollowsAtMostFourNeverDownToPlainHttpAndCredentialsStayWithTheirOrigin) {
    struct Case {
        const char* from;
        const char* to;
        // Counts the redirects already followed, so 3 still allows a fourth and 4 refuses the
        // next.
        int followed;
        bool credentials;
        bool followed_on;
    } cases[] = {
        {"http://a/x", "http://b/y", 0, false, true},
        {"http://a/x", "https://b/y", 3, false, true},
        {"http://a/x", "http://a/y", 4, false, false},
        {"https://a/x", "https://b/y", 0, false, true},
        {"https://a/x", "http://a/y", 0, false, false},
        {"HTTPS://a/x", "Http://a/y", 0, false, false},
        {"http://a/x", "ftp://a/y", 0, false, false},
        {"http://a/x", "file:///etc/passwd", 0, false, false},
        {"http://a/x", "http://a/y", 0, true, true},
        {"http://a:80/x", "HTTP://A/y", 0, true, true},
        {"https://a/x", "https://a:443/y", 0, true, true},
        {"http://a/x", "http://b/y", 0, true, false},
        {"http://a/x", "http://a:81/y", 0, true, false},
        {"http://a/x", "https://a/y", 0, true, false},
        {"http://127.0.0.1:8/x", "http://localhost:8/y", 0, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follow_redirect(c.from, c.to, c.followed, c.credentials).has_value(), c.followed_on)
            << c.from << " -> " << c.to << (c.credentials ? " with credentials" : "");
    }
    // The range ends at 398: 399 is not treated as a redirect.
    EXPECT_TRUE(is_redirect_status(300));
    EXPECT_TRUE(is_redirect_status(398));
    EXPECT_FALSE(is_redirect_status(399));
    EXPECT_TRUE(redirect_keeps_method(307));
    EXPECT_TRUE(redirect_keeps_method(308));
    EXPECT_FALSE(redirect_keeps_method(302));
}

TEST(ManagerSessionCounter, OnlyTheLatestSignOutsResultsApply) {
    ManagerSessionCounter counter;
    // A task keeps the value from its start; one advance makes that value stale for good, while a
    // freshly taken value is current again.
    const std::uint64_t started = counter.value();
    EXPECT_TRUE(counter.is_current(started));
    counter.advance();
    EXPECT_FALSE(counter.is_current(started));
    EXPECT_TRUE(counter.is_current(counter.value()));
}
