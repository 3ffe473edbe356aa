/*
 * Compares the JSON writer's output byte for byte with expected text. JsonWriter is a chain of
 * calls that writes members in the order given, while a Json tree, written alone or as a member,
 * comes out with sorted keys. A bad string does not break the chain: it is recorded, so error()
 * has to be checked after the text is built.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_writer.hpp"

using namespace corvane;

TEST(JsonWriter, DoublesUseTheShortestExactForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {1e-7, "1e-7"},
        {1e-6, "1e-6"},
        {2.5e-6, "2.5e-6"},
        {1000000000000000.0, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {123.456, "123.456"},
        {-42.25, "-42.25"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    // The expected texts fix where the notation changes: 0.00001 stays plain and 1e-6 does not,
    // 1000000000000000.0 stays plain and 1e+16 does not. Whole numbers keep ".0".
    for (const auto& c : cases) {
        std::string out;
        append_json_double(out, c.value);
        EXPECT_EQ(out, c.text) << c.value;
        // Infinity and NaN are written as null, which has no number to read back.
        if (std::isfinite(c.value)) {
            // Whatever is written reads back as the same double.
            auto doc = parse_json_object("{\"v\":" + out + "}");
            ASSERT_TRUE(doc.ok());
            EXPECT_EQ(doc->members()[0].value.to_double(), c.value);
        }
    }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    JsonWriter w;
    w.begin_object().member("t", std::string("q\"b\\t\tn\nr\rf\fb\b\x01\x1f/\x7f ção")).end_object();
    EXPECT_EQ(w.text(), "{\"t\":\"q\\\"b\\\\t\\tn\\nr\\rf\\fb\\b\\u0001\\u001f/\x7f ção\"}");
    EXPECT_TRUE(w.error().empty());
}

// The payload was built with "type" first but is written with "sdp" first; array items keep their
// order, 3, 1, 2.
TEST(JsonWriter, MembersInCallerOrderTreesSorted) {
    Json payload = {{"type", "offer"}, {"sdp", "v=0"}, {"z", {{"b", 1}, {"a", Json::array({3, 1, 2})}}}};
    JsonWriter w;
    w.begin_object()
        .member("type", "signal")
        .member("sessionId", *Uuid::parse("{0123ABCD-0000-4000-8000-00000000000F}"))
        .member("payload", payload)
        .member("n", std::int64_t{-5})
        .member("ok", false)
        .key("list")
        .begin_array()
        .null()
        .number(std::uint64_t{18446744073709551615ull})
        .end_array()
        .end_object();
    EXPECT_EQ(w.text(),
              R"({"type":"signal","sessionId":"0123abcd-0000-4000-8000-00000000000f",)"
              R"("payload":{"sdp":"v=0","type":"offer","z":{"a":[3,1,2],"b":1}},"n":-5,"ok":false,)"
              R"("list":[null,18446744073709551615]})");
}

TEST(JsonWriter, SortsKeysByteByByte) {
    // Bytes compare as unsigned: B (0x42) comes before a (0x61), and 0xC3 comes last, where a
    // signed comparison would put it first.
    Json tree = {{"b", 1}, {"B", 2}, {"\xC3\xA1", 3}, {"a", 4}, {"", 5}};
    EXPECT_EQ(write_json(tree), "{\"\":5,\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA1\":3}");
}

TEST(JsonWriter, InvalidUtf8IsReportedNotWritten) {
    JsonWriter w;
    w.begin_object().member("t", std::string("\xFF")).end_object();
    EXPECT_FALSE(w.error().empty());
}
