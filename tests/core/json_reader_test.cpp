/*
 * Checks the strict JSON reader from text to typed values. parse_json takes any top-level value
 * and parse_json_object only an object; both give either a node tree or an error with the fault
 * and the number of bytes read. The tree keeps members in source order, repeats included, and
 * converts to a generic tree that has neither. JsonObjectReader and read_json_tag then work on a
 * parsed object and apply rules the parser leaves alone, such as refusing a repeated member, so a
 * document can parse and still fail there.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"

using namespace corvane;

namespace {

// Builds a document at an exact nesting depth to test both sides of the limit. The object is level
// 1, so the loops start at 1 and add depth - 1 arrays: nested(3) gives {"a":[[1]]}.
std::string nested(int depth) {
    // `depth` levels: the top object, then arrays.
    std::string s = "{\"a\":";
    for (int i = 1; i < depth; ++i) s += "[";
    s += "1";
    for (int i = 1; i < depth; ++i) s += "]";
    return s + "}";
}

}  // namespace

TEST(JsonReader, AcceptsAndRejectsPerTheStrictRules) {
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {R"({"type":"x"})", true},
        {" \t\r\n{\"a\":1} \n\t\r", true},
        {R"({"a":[1,2,{"b":null}],"c":true,"d":false,"e":-0.5e3})", true},
        {R"("text")", false},            // top level must be an object
        {"42", false},
        {"[]", false},
        {R"({"a":1} x)", false},         // only whitespace after the value
        {R"({"a":1}{"b":2})", false},
        {R"({"a":1,})", false},          // trailing comma
        {R"({'a':1})", false},
        {R"({"a":01})", false},
        {R"({"a":+1})", false},
        {R"({"a":1.})", false},
        {R"({"a":NaN})", false},
        {R"({"a":1E400})", false},
        {"{\"a\":\"\x01\"}", false},     // raw control character inside a string
        {R"({"a":"\x"})", false},
        {R"({"a":"\ud800"})", false},    // lone surrogates
        {R"({"a":"\udc00"})", false},
        {R"({"a":"\ud83d\ude00"})", true},
        {"{\"a\":\"\xC3\xA3\"}", true},  // ã
        {"{\"a\":\"\xC3\"}", false},     // cut sequence
        {"{\"a\":\"\xC0\xAF\"}", false}, // overlong
        {"{\"a\":\"\xED\xA0\x80\"}", false},  // encoded surrogate
        {"{\"\xFF\":1}", false},         // invalid UTF-8 in a name
        {R"({"a":1 /* c */})", false},
        {"", false},
        {"{", false},
        {nested(127), true},
        {nested(128), false},
    };
    // Only acceptance is compared here; which fault is reported, and where, has its own test
    // below.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_object(c.text).ok(), c.accepted) << c.text;
    }
}

TEST(JsonReader, KeepsMembersInOrderWithRepeatsAndNumbersExact) {
    auto doc = parse_json_object(R"({"b":1,"a":-2,"b":18446744073709551615,"c":1.5,"d":-9223372036854775808})");
    ASSERT_TRUE(doc.ok());
    const auto& m = doc->members();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].name, "b");
    // This is the largest 64-bit unsigned value. A double has 53 bits of precision and would round
    // it to 18446744073709551616, so integers must not pass through one.
    EXPECT_EQ(m[2].value.as_unsigned(), 18446744073709551615ull);
    EXPECT_EQ(m[1].value.as_signed(), -2);
    EXPECT_EQ(m[3].value.as_double(), 1.5);
    EXPECT_EQ(m[4].value.as_signed(), INT64_MIN);
    // The generic tree keeps the last repeat, sorted keys.
    EXPECT_EQ(doc->to_json().dump(), R"({"a":-2,"b":18446744073709551615,"c":1.5,"d":-9223372036854775808})");
}

// Repeats are no syntax error, so the document parses. The reader refuses a repeated member when
// it is asked for; "extra" is never asked for, so its two values do not stop "name" from being
// read.
TEST(JsonObjectReader, RepeatedKnownMemberRejectsUnknownRepeatsPass) {
    auto doc = parse_json_object(R"({"type":"t","name":"x","extra":1,"extra":2,"flag":null,"flag":true})");
    ASSERT_TRUE(doc.ok());
    JsonObjectReader reader(*doc);
    EXPECT_EQ(*reader.required_text("name"), "x");
    EXPECT_FALSE(reader.required_bool("flag").ok());  // repeated, even though the first was null
    EXPECT_FALSE(reader.required_text("missing").ok());
}

TEST(JsonObjectReader, PresenceKinds) {
    auto doc = parse_json_object(R"({"n":null,"s":"v","b":"true","u":"urn:uuid:0123ABCD-0000-4000-8000-00000000000F"})");
    ASSERT_TRUE(doc.ok());
    JsonObjectReader r(*doc);
    // The * opens the outer result, which must be a success; what remains is the optional itself.
    // A null and an absent member are therefore both successes without a value, not errors.
    EXPECT_EQ(*r.optional_text("n"), std::nullopt);      // null gives none
    EXPECT_EQ(*r.optional_text("absent"), std::nullopt);
    // The default stands in for an absent member only. A null was sent on purpose as far as the
    // reader can tell, so it is an error.
    EXPECT_FALSE(r.text_or_default("n").ok());           // null rejected where a default exists
    EXPECT_EQ(*r.text_or_default("absent", "d"), "d");
    EXPECT_EQ(*r.text_or_default("s"), "v");
    EXPECT_FALSE(r.required_bool("b").ok());             // a string is not a boolean
    EXPECT_EQ(*r.bool_or_default("absent", true), true);
    // Uses the same forms as Uuid::parse: the urn prefix is dropped and the digits come back in
    // lower case.
    EXPECT_EQ(r.required_uuid("u")->to_string(), "0123abcd-0000-4000-8000-00000000000f");
    // A required value must be present but may be null, unlike the typed getters with a default.
    EXPECT_EQ(r.required_value("n")->is_null(), true);
}

// The tag is looked up among the object's own members, at any position: the "offer" inside payload
// is not seen. Matching is exact, without case folding or trimming, and a repeated tag is refused
// even when both values agree.
TEST(JsonTag, OneStringTagFromTheKnownSetAnywhereInTheObject) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {R"({"a":1,"payload":{"type":"offer"},"type":"signal"})", true},
        {R"({"type":"signal","type":"signal"})", false},
        {R"({"type":"Signal"})", false},
        {R"({"type":"signal "})", false},
        {R"({"type":5})", false},
        {R"({"kind":"signal"})", false},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_object(c.text);
        // The bad cases are valid JSON too, so a refusal below comes from read_json_tag and not
        // from the parser.
        ASSERT_TRUE(doc.ok()) << c.text;
        constexpr std::string_view tags[] = {"session:end", "signal"};
        auto tag = read_json_tag(*doc, tags);
        EXPECT_EQ(tag.ok(), c.accepted) << c.text;
        if (tag.ok()) {
            // The result is the position in tags, not the text: "signal" is entry 1. Reordering
            // the list changes the number callers get.
            EXPECT_EQ(*tag, 1u);
        }
    }
}

// The read count includes the byte that revealed the fault, so "[x]" gives 2. When the text simply
// ends, it is the full length: "tru" gives 3. Some faults show only on the byte after them:
// "[1e400]" gives 7 because the ] is what ends the number. In the last case the 128th opening
// bracket is the one refused.
TEST(JsonReader, NamesEachSyntaxFaultAndWhereItWasFound) {
    struct Case {
        std::string text;
        JsonSyntaxFault fault;
        std::size_t read;
    } cases[] = {
        {"", JsonSyntaxFault::EofWhileParsingValue, 0},
        {" ", JsonSyntaxFault::EofWhileParsingValue, 1},
        {R"({"a":1)", JsonSyntaxFault::EofWhileParsingObject, 6},
        {R"({"a")", JsonSyntaxFault::EofWhileParsingObject, 4},
        {"[1,2", JsonSyntaxFault::EofWhileParsingList, 4},
        {R"(["ab)", JsonSyntaxFault::EofWhileParsingString, 4},
        {R"(["\u12)", JsonSyntaxFault::EofWhileParsingString, 6},
        {"tru", JsonSyntaxFault::EofWhileParsingValue, 3},
        {"trux", JsonSyntaxFault::ExpectedIdent, 4},
        {"[x]", JsonSyntaxFault::ExpectedValue, 2},
        {R"({"a":})", JsonSyntaxFault::ExpectedValue, 6},
        {R"({"a" 1})", JsonSyntaxFault::ExpectedColon, 6},
        {R"({"a":1 "b":2})", JsonSyntaxFault::ExpectedObjectCommaOrEnd, 8},
        {"[1 2]", JsonSyntaxFault::ExpectedListCommaOrEnd, 4},
        {"{1:2}", JsonSyntaxFault::KeyMustBeString, 2},
        {R"({"a":1,})", JsonSyntaxFault::TrailingComma, 8},
        {"[1,]", JsonSyntaxFault::TrailingComma, 4},
        {"{}\n x", JsonSyntaxFault::TrailingCharacters, 5},
        {R"(["\x"])", JsonSyntaxFault::InvalidEscape, 4},
        {"[\"\xC3\"]", JsonSyntaxFault::InvalidUnicode, 4},
        {R"(["\udc00"])", JsonSyntaxFault::LoneSurrogate, 9},
        {"[\"\x01\"]", JsonSyntaxFault::ControlCharacterInString, 3},
        {"[-]", JsonSyntaxFault::InvalidNumber, 3},
        {"[1e400]", JsonSyntaxFault::NumberOutOfRange, 7},
        {"[" + std::string(127, '[') + std::string(128, ']'), JsonSyntaxFault::RecursionLimitExceeded, 128},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().syntax, c.fault) << c.text;
        EXPECT_EQ(parsed.error().read, c.read) << c.text;
    }
    // The text is valid JSON, so parse_json would take it; the fault comes from the object-only
    // rule.
    EXPECT_EQ(parse_json_object("[]").error().syntax, JsonSyntaxFault::NotAnObject);
}

// Offsets are byte counts from the start of the document to one past the last byte, with closing
// quotes and brackets included. The name "a" fills bytes 1 to 3 and ends at 4; the array opens at
// 6, its "x" ends at 13 and its bracket at 14. The whole object ends at 26, the length of the
// text.
TEST(JsonReader, RemembersWhereValuesAndNamesEnd) {
    auto doc = parse_json(R"({"a": [1, "x"], "bc":null})");
    ASSERT_TRUE(doc.ok());
    const auto& members = doc->members();
    EXPECT_EQ(doc->end_offset(), 26u);
    EXPECT_EQ(members[0].name_end, 4u);
    EXPECT_EQ(members[0].value.end_offset(), 14u);
    EXPECT_EQ(members[0].value.items()[1].end_offset(), 13u);
    EXPECT_EQ(members[1].name_end, 20u);
    EXPECT_EQ(members[1].value.end_offset(), 25u);
}
