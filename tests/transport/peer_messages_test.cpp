/*
 * Checks the JSON text form of the two peer message families, control and transfer. Tables of
 * cases drive both directions: a message is serialized, compared character by character with the
 * expected text, then parsed back and compared with the original. Separate tables feed the parsers
 * hand-written text that must be accepted or refused. The tests share no state, so a new case can
 * go into a table without regard to the others, and what the tables fix is number formatting,
 * integer ranges, repeated members and nesting depth.
 */
#include "transport/peer_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Returns the serialized text, or an empty string once a failure is recorded. EXPECT_TRUE lets the
// test go on, so the second look at ok() is what keeps a failed result from being dereferenced.
template <class Message>
std::string written(const Message& message) {
    // The branch for the other family is discarded when the template is instantiated, so a message
    // is never compiled against a serializer that does not take it.
    Result<std::string, JsonError> text = [&] {
        if constexpr (std::is_same_v<Message, ControlMessage>) return serialize_control_message(message);
        else return serialize_transfer_message(message);
    }();
    EXPECT_TRUE(text.ok()) << text.error().message;
    return text.ok() ? *text : std::string();
}

// Adds the outer control message around an input event. Call sites pass a bare alternative such as
// WireInput::Pointer, which converts to WireInput on the way in.
ControlMessage input(WireInput in) { return ControlMessage::Input{std::move(in)}; }

// The name only labels the case in failure output. The expected text is compared exactly, so
// member order and the form of numbers both count.
struct ControlWriteCase {
    const char* name;
    ControlMessage message;
    std::string expected;
};

TEST(ControlMessageTest, WritesExactTextAndReadsItBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubles take their shortest digits and keep a fraction or an exponent: 1.0 stays "1.0" and
    // negative zero keeps its sign. Plain notation covers 0.00001 and 1e15, while 0.000001 turns
    // into 1e-6 and 1.5e16 into 1.5e+16. Unsigned members have no fraction, and 4294967295 is the
    // largest index that fits 32 bits.
    const std::vector<ControlWriteCase> cases = {
        {"state", ControlMessage::ControlState{true, false}, R"({"type":"control:state","permitted":true,"enabled":false})"},
        {"pointer", input(WireInput::Pointer{0.5, 0.25}), R"({"type":"input","input":{"type":"pointer","x":0.5,"y":0.25}})"},
        {"shortest doubles", input(WireInput::Pointer{0.1, 1.0}), R"({"type":"input","input":{"type":"pointer","x":0.1,"y":1.0}})"},
        {"small and zero", input(WireInput::Pointer{0.000001, -0.0}),
         R"({"type":"input","input":{"type":"pointer","x":1e-6,"y":-0.0}})"},
        {"plain range edges", input(WireInput::Pointer{0.00001, 1e15}),
         R"({"type":"input","input":{"type":"pointer","x":0.00001,"y":1000000000000000.0}})"},
        {"exponent form", input(WireInput::Wheel{1.5e16, -3.0}),
         R"({"type":"input","input":{"type":"wheel","deltaX":1.5e+16,"deltaY":-3.0}})"},
        {"non-finite as null", input(WireInput::Wheel{nan, -std::numeric_limits<double>::infinity()}),
         R"({"type":"input","input":{"type":"wheel","deltaX":null,"deltaY":null}})"},
        {"button", input(WireInput::Button{MouseButton::Middle, true}),
         R"({"type":"input","input":{"type":"button","button":"middle","down":true}})"},
        {"key", input(WireInput::Key{"KeyA", true}), R"({"type":"input","input":{"type":"key","code":"KeyA","down":true}})"},
        {"clipboard", ControlMessage::ClipboardOffer{""}, R"({"type":"clipboard:offer","text":""})"},
        {"chat escapes", ControlMessage::Chat{"\"oi\"\\\n\x1b ã/"},
         R"({"type":"chat:message","text":"\"oi\"\\\n\u001b ã/"})"},
        {"profile", ControlMessage::VideoProfile{VideoProfileKind::Constrained},
         R"({"type":"video:profile","profile":"constrained"})"},
        {"keyframe", ControlMessage::KeyframeRequest{}, R"({"type":"video:keyframe"})"},
        {"next screen", ControlMessage::NextScreen{}, R"({"type":"screen:next"})"},
        {"screen info", ControlMessage::ScreenInfo{0, 2}, R"({"type":"screen:info","index":0,"count":2})"},
        {"screen info at u32 bound", ControlMessage::ScreenInfo{4294967295u, 1},
         R"({"type":"screen:info","index":4294967295,"count":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = written(c.message);
        EXPECT_EQ(text, c.expected);
        // The search covers the raw text, so a new case whose string content held these four
        // letters would land here too and be expected not to parse.
        if (text.find("null") != std::string::npos) {
            EXPECT_FALSE(parse_control_message(text).ok());  // a non-finite value never reads back
            continue;
        }
        auto back = parse_control_message(text);
        // A failed ASSERT leaves the whole test, not just this case, which protects the
        // dereference below but hides the results of later cases.
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_TRUE(*back == c.message);
    }
}

// The casts produce enum values that have no wire name. Serialization must report an error for
// them instead of writing a message the other side would refuse.
TEST(ControlMessageTest, WritingAnUnknownEnumeratorFails) {
    EXPECT_FALSE(serialize_control_message(input(WireInput::Button{static_cast<MouseButton>(9), true})).ok());
    EXPECT_FALSE(serialize_control_message(ControlMessage::VideoProfile{static_cast<VideoProfileKind>(4)}).ok());
}

TEST(ControlMessageTest, ReadsMembersInAnyOrderAndDropsUnknownOnes) {
    // Unknown members may even repeat, as "x" does, although a repeated known member is refused. A
    // double accepts integer notation: -120 reads as -120.0, and 18446744073709551616, which is
    // 2^64 and too big for a 64-bit integer, still reads. Whitespace after the object is allowed,
    // and an index is not checked against the count, so index 4294967295 with count 0 passes.
    const std::vector<std::pair<std::string, ControlMessage>> cases = {
        {R"({"count":2,"index":1,"type":"screen:info"})", ControlMessage::ScreenInfo{1, 2}},
        {R"({"type":"video:keyframe","extra":[1,2]})", ControlMessage::KeyframeRequest{}},
        {R"({"type":"screen:next","type2":1,"x":null,"x":{}})", ControlMessage::NextScreen{}},
        {R"({"type":"input","input":{"type":"wheel","deltaX":0,"deltaY":-120}})", input(WireInput::Wheel{0.0, -120.0})},
        {R"({"input":{"down":false,"button":"right","type":"button"},"type":"input"})",
         input(WireInput::Button{MouseButton::Right, false})},
        {R"({"type":"input","input":{"type":"pointer","x":18446744073709551616,"y":-1e-300}})",
         input(WireInput::Pointer{18446744073709551616.0, -1e-300})},
        {R"({"type":"video:profile","profile":"normal"})", ControlMessage::VideoProfile{VideoProfileKind::Normal}},
        {R"({"type":"video:profile","profile":"auto"})", ControlMessage::VideoProfile{VideoProfileKind::Auto}},
        {"{\"type\":\"chat:message\",\"text\":\"ol\\u00e1\\n\"} \n", ControlMessage::Chat{"olá\n"}},
        {R"({"type":"screen:info","index":4294967295,"count":0})", ControlMessage::ScreenInfo{4294967295u, 0}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto read = parse_control_message(text);
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_TRUE(*read == expected);
    }
}

TEST(ControlMessageTest, RejectsTheWholeTextOnAnyBreach) {
    // Integer members take plain unsigned digits only: 1.0, 1e3 and -0 fail although their values
    // are whole, and 4294967296 is one past the 32-bit limit. Names are matched exactly, so
    // "Input" and " input" are both unknown. Dropped members must still hold valid values: 1e400
    // overflows a double and sinks the message even under the unknown "x". A transfer message such
    // as file:end is refused here as well.
    const std::vector<std::string> cases = {
        R"({"type":"screen:info","index":1})",
        R"({"type":"screen:info","index":1,"index":1,"count":2})",
        R"({"type":"screen:info","index":-1,"count":2})",
        R"({"type":"screen:info","index":-0,"count":2})",
        R"({"type":"screen:info","index":4294967296,"count":2})",
        R"({"type":"screen:info","index":1.0,"count":2})",
        R"({"type":"screen:info","index":1e3,"count":2})",
        R"({"type":"screen:info","index":"1","count":2})",
        R"({"type":"Input","input":{"type":"key","code":"KeyA","down":true}})",
        R"({"type":" input","input":{"type":"key","code":"KeyA","down":true}})",
        R"({"type":1})",
        R"({"type":"video:keyframe","type":"video:keyframe"})",
        R"({"profile":"normal"})",
        R"({"type":"video:profile","profile":3})",
        R"({"type":"video:profile","profile":"Normal"})",
        R"({"type":"video:profile","profile":{}})",
        R"({"type":"input","input":{"type":"pointer","x":null,"y":0.5}})",
        R"({"type":"input","input":{"type":"pointer","x":"0.5","y":0.5}})",
        R"({"type":"input","input":{"type":"pointer","x":0.5}})",
        R"({"type":"input","input":{"type":"button","button":"Left","down":true}})",
        R"({"type":"input","input":{"type":"button","button":0,"down":true}})",
        R"({"type":"input","input":{"type":"key","code":"KeyA","down":"true"}})",
        R"({"type":"input","input":{"type":"key","type":"key","code":"KeyA","down":true}})",
        R"({"type":"input","input":{"code":"KeyA","down":true}})",
        R"({"type":"input","input":{"type":"chat:message","text":"x"}})",
        R"({"type":"input","input":"pointer"})",
        R"({"type":"input","input":null})",
        R"({"type":"input"})",
        R"({"type":"chat:message","text":null})",
        R"({"type":"control:state","permitted":true})",
        R"({"type":"file:end","id":"a"})",
        R"({"type":"video:keyframe","x":1e400})",
        R"({"type":"video:keyframe"}{})",
        R"({"type":"video:keyframe"} x)",
        R"(["video:keyframe"])",
        "",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_control_message(text).ok());
    }
}

TEST(ControlMessageTest, NestingIsLimitedTo127LevelsAlsoInDroppedMembers) {
    // The enclosing object counts as a level of its own. So nested(126) is 127 levels deep and
    // passes, while nested(127) reaches 128 and fails, even though "x" is a member the parser
    // would drop.
    auto nested = [](int levels) {
        return "{\"type\":\"video:keyframe\",\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(parse_control_message(nested(126)).ok());
    EXPECT_FALSE(parse_control_message(nested(127)).ok());
}

TEST(TransferMessageTest, WritesExactTextAndReadsItBack) {
    // A size may use the full unsigned 64-bit range, up to 18446744073709551615, and an empty id
    // is legal. The slash in the chunk data is written without a backslash, and quotes in a file
    // name are escaped.
    const std::vector<std::pair<TransferMessage, std::string>> cases = {
        {TransferMessage::Start{"id-1", "relatório \"final\".pdf", 20971520},
         R"({"type":"file:start","id":"id-1","name":"relatório \"final\".pdf","size":20971520})"},
        {TransferMessage::Start{"", "a", 18446744073709551615u},
         R"({"type":"file:start","id":"","name":"a","size":18446744073709551615})"},
        {TransferMessage::Accept{"x"}, R"({"type":"file:accept","id":"x"})"},
        {TransferMessage::Reject{"x"}, R"({"type":"file:reject","id":"x"})"},
        {TransferMessage::Chunk{"x", "AAEC/+8="}, R"({"type":"file:chunk","id":"x","data":"AAEC/+8="})"},
        {TransferMessage::End{"x"}, R"({"type":"file:end","id":"x"})"},
    };
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(expected);
        const std::string text = written(message);
        EXPECT_EQ(text, expected);
        // Parsing our own output shows that escaping loses nothing: the quoted word in the first
        // file name must come back unescaped.
        auto back = parse_transfer_message(text);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_TRUE(*back == message);
    }
}

TEST(TransferMessageTest, ReadsAndRejects) {
    const std::string id(36, 'a');
    const std::string data(16384, 'A');
    // The type comes after the data here, so the parser cannot depend on knowing the kind of
    // message before it meets the 16384-character payload.
    auto chunk = parse_transfer_message(R"({"data":")" + data + R"(","type":"file:chunk","id":")" + id + "\"}");
    ASSERT_TRUE(chunk.ok());
    EXPECT_TRUE(*chunk == TransferMessage(TransferMessage::Chunk{id, data}));

    // 18446744073709551616 is one more than the largest size that fits. As with control messages,
    // a repeated known member fails even when both values agree, null does not stand for a string,
    // and a message of the control family is refused.
    const std::vector<std::string> rejected = {
        R"({"type":"file:start","id":"a","name":"b","size":-1})",
        R"({"type":"file:start","id":"a","name":"b","size":1.5})",
        R"({"type":"file:start","id":"a","name":"b","size":18446744073709551616})",
        R"({"type":"file:start","id":"a","name":"b"})",
        R"({"type":"file:start","id":null,"name":"b","size":1})",
        R"({"type":"file:chunk","id":"a","data":"x","data":"x"})",
        R"({"type":"file:end"})",
        R"({"type":"chat:message","text":"x"})",
        R"({"type":"File:end","id":"a"})",
    };
    for (const auto& text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_transfer_message(text).ok());
    }
}

}  // namespace
}  // namespace corvane
