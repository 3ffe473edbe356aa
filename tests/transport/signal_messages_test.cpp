/*
 * Checks the JSON text form of signalling messages in both directions. Client messages are
 * serialized and compared with exact expected text; server messages are parsed and compared as
 * typed values, and a further table lists frames that must be refused. Tables drive most of the
 * tests, and each row's name goes into a trace so that a failure inside a loop can be placed. The
 * rows share two fixed UUIDs, held both as parsed values and as the text spliced into the JSON.
 */
#include "transport/signal_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// The dereference relies on the literal being a valid UUID. Messages carry these parsed values
// while the expected JSON is built from the text constants below, so each pair must be changed
// together, and the text must stay in lower case because that is the form the serializer writes.
const Uuid kDevice = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Uuid kSession = *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const std::string kDeviceText = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kSessionText = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Serializes a message that is expected to succeed. On an error it records a test failure and
// returns an empty string instead of dereferencing a missing result, so the caller's comparison
// fails too and the loop can go on to the next row.
std::string written(const ClientMessage& message) {
    auto text = serialize_client_message(message);
    EXPECT_TRUE(text.ok()) << text.error().message;
    return text.ok() ? *text : std::string();
}

// One row of the writing table. `expected` is the complete output, compared character by
// character, so member order and the absence of spaces count as much as the values.
struct WriteCase {
    const char* name;
    ClientMessage message;
    std::string expected;
};

// Covers which members are written and which are left out. An unset optional disappears, as
// `deviceId` does in "status without device", while a set but empty string stays, as in
// `"accessCode":""`. A false `renew` is dropped, yet a false `accept` and false permissions are
// written out.
TEST(ClientMessageTest, WritesCompactTextWithTypeFirstAndPresenceRules) {
    // The values alternate, so swapping any two neighbouring flags in the serializer changes the
    // text and fails the row that uses them.
    const Permissions some{.control = true, .audio = false, .clipboard = true, .files = false};
    const std::vector<WriteCase> cases = {
        {"register without renew", ClientMessage::HostRegister{kDevice, "PC da Ana", false},
         R"({"type":"host:register","deviceId":")" + kDeviceText + R"(","deviceName":"PC da Ana"})"},
        {"register with renew", ClientMessage::HostRegister{kDevice, "PC", true},
         R"({"type":"host:register","deviceId":")" + kDeviceText + R"(","deviceName":"PC","renew":true})"},
        {"status without device", ClientMessage::HostStatus{"123456789", std::nullopt},
         R"({"type":"host:status","code":"123456789"})"},
        {"status with device", ClientMessage::HostStatus{"123456789", kDevice},
         R"({"type":"host:status","code":"123456789","deviceId":")" + kDeviceText + R"("})"},
        {"join with neither optional", ClientMessage::GuestJoin{.code = "1"}, R"({"type":"guest:join","code":"1"})"},
        {"join with access code only", ClientMessage::GuestJoin{.code = "1", .access_code = "ABC234"},
         R"({"type":"guest:join","code":"1","accessCode":"ABC234"})"},
        {"join with both", ClientMessage::GuestJoin{"1", "segredo", "ABC234"},
         R"({"type":"guest:join","code":"1","managerPassword":"segredo","accessCode":"ABC234"})"},
        {"join with empty access code", ClientMessage::GuestJoin{.code = "", .access_code = ""},
         R"({"type":"guest:join","code":"","accessCode":""})"},
        {"refusal without reason", ClientMessage::RequestDecision{.request_id = kSession, .accept = false},
         R"({"type":"request:decision","requestId":")" + kSessionText +
             R"(","accept":false,"permissions":{"control":false,"audio":false,"clipboard":false,"files":false}})"},
        {"acceptance with reason", ClientMessage::RequestDecision{kSession, true, some, "busy"},
         R"({"type":"request:decision","requestId":")" + kSessionText +
             R"(","accept":true,"permissions":{"control":true,"audio":false,"clipboard":true,"files":false},"reason":"busy"})"},
        {"signal payload keys sorted",
         ClientMessage::Signal{kSession, Json{{"description", Json{{"type", "offer"}, {"sdp", "v=0\r\n"}}}}},
         R"({"type":"signal","sessionId":")" + kSessionText +
             R"(","payload":{"description":{"sdp":"v=0\r\n","type":"offer"}}})"},
        {"session end", ClientMessage::SessionEnd{}, R"({"type":"session:end"})"},
        {"enroll", ClientMessage::DeviceEnroll{"TOK-1", kDevice, "Sala"},
         R"({"type":"device:enroll","token":"TOK-1","deviceId":")" + kDeviceText + R"(","deviceName":"Sala"})"},
        {"escapes and accents", ClientMessage::PortalReply{"a\"b\\c\td\x01/\x7f ação"},
         R"({"type":"portal:reply","body":"a\"b\\c\td\u0001/)" "\x7f" R"( ação"})"},
        {"inventory sorts only object members",
         ClientMessage::DeviceInventory{
             "tk", Json{{"zeta", Json::array({3, 1, Json{{"b", nullptr}, {"a", -2}}})}, {"alpha", 0.5}, {"e", 1e-7}}},
         R"({"type":"device:inventory","agentToken":"tk","inventory":{"alpha":0.5,"e":1e-7,"zeta":[3,1,{"a":-2,"b":null}]}})"},
    };
    for (const auto& c : cases) {
        // Rows are told apart only by this trace. The comparison below does not stop the loop, so
        // one run reports each row that differs.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.message), c.expected);
    }
}

TEST(ClientMessageTest, WritesUuidsInLowerCaseAndFailsOnlyOnBrokenText) {
    // The input has braces and capitals, and the output must have neither: a UUID is written from
    // its value, not from the spelling it was parsed from.
    const auto upper = *Uuid::parse("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    EXPECT_EQ(written(ClientMessage::HostStatus{"9", upper}),
              R"({"type":"host:status","code":"9","deviceId":")" + kDeviceText + R"("})");

    // Text that is not valid UTF-8 must give an error result, not altered output. 0xff can't occur
    // in UTF-8, and 0xc3 opens a two-byte sequence that then ends. The second check puts the bad
    // byte inside a payload, so nested values are covered too. `written` can't be used here, since
    // it treats an error as a test failure.
    EXPECT_FALSE(serialize_client_message(ClientMessage::PortalReply{"\xff"}).ok());
    EXPECT_FALSE(serialize_client_message(ClientMessage::Signal{kSession, Json{{"sdp", "\xc3"}}}).ok());
}

// One row of the reading table: a frame and the typed message it must produce. Comparing the whole
// value also catches a frame read as the wrong variant.
struct ReadCase {
    const char* name;
    std::string text;
    ServerMessage expected;
};

// Covers which members may be missing, null, unknown or repeated in an accepted frame. The
// counterpart for refused frames is the breach table further down, and a change to a presence rule
// usually touches both.
TEST(ServerMessageTest, ReadsEveryVariantWithItsPresenceRules) {
    // A bare member without braces or commas, so a row can put it before or after the tag.
    const std::string sid = R"("sessionId":")" + kSessionText + R"(")";
    const std::vector<ReadCase> cases = {
        {"credentials",
         R"({"type":"turn:credentials","iceServers":[{"urls":["stun:127.0.0.1:3478"]},)"
         R"({"urls":["turn:127.0.0.1:3478","turns:127.0.0.1"],"username":"u","credential":"c","ttl":60},)"
         R"({"urls":[],"username":null}]})",
         ServerMessage::TurnCredentials{{
             IceServer{{"stun:127.0.0.1:3478"}, std::nullopt, std::nullopt},
             IceServer{{"turn:127.0.0.1:3478", "turns:127.0.0.1"}, "u", "c"},
             IceServer{{}, std::nullopt, std::nullopt},
         }}},
        {"empty server list", R"({"iceServers":[],"type":"turn:credentials"})", ServerMessage::TurnCredentials{}},
        {"tag last, unknown members dropped even when repeated",
         R"({"code":"123456789","deviceName":"PC","x":1,"x":[true,{"y":null}],"type":"host:ready"})",
         ServerMessage::HostReady{"123456789", std::nullopt, "PC"}},
        {"escaped names and tag", R"({"typ\u0065":"host:r\u0065ady","code":"1","deviceId":null,"device\u004eame":"\u00e3"})",
         ServerMessage::HostReady{"1", std::nullopt, "ã"}},
        {"status with null name", R"({"type":"host:status","code":"1","deviceName":null,"online":true})",
         ServerMessage::HostStatus{"1", std::nullopt, std::nullopt, true}},
        {"status with device", R"({"type":"host:status","code":"1","deviceId":")" + kDeviceText +
                                   R"(","deviceName":"Sala","online":false})",
         ServerMessage::HostStatus{"1", kDevice, "Sala", false}},
        {"incoming without passwords",
         R"({"type":"request:incoming","requestId":")" + kSessionText + R"(","peerLabel":"Ana","unattended":false})",
         ServerMessage::RequestIncoming{kSession, "Ana", false, "", ""}},
        {"incoming with passwords",
         R"({"type":"request:incoming","requestId":")" + kSessionText +
             R"(","peerLabel":"","unattended":true,"managerPassword":"m","accessCode":"A"})",
         ServerMessage::RequestIncoming{kSession, "", true, "m", "A"}},
        {"uuid upper case", R"({"type":"request:waiting","requestId":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})",
         ServerMessage::RequestWaiting{kSession}},
        {"uuid in braces", R"({"type":"request:waiting","requestId":"{)" + kSessionText + R"(}"})",
         ServerMessage::RequestWaiting{kSession}},
        {"uuid as urn", R"({"type":"request:waiting","requestId":"urn:uuid:)" + kSessionText + R"("})",
         ServerMessage::RequestWaiting{kSession}},
        {"uuid as bare digits", R"({"type":"request:waiting","requestId":"7c9e6679742540de944be07fc1f90ae7"})",
         ServerMessage::RequestWaiting{kSession}},
        {"nil uuid", R"({"type":"request:waiting","requestId":"00000000-0000-0000-0000-000000000000"})",
         ServerMessage::RequestWaiting{Uuid()}},
        {"accepted without permissions",
         "{\"type\":\"request:accepted\"," + sid +
             R"(,"sessionCode":"c","deviceName":"d","verificationCode":"v"})",
         ServerMessage::RequestAccepted{kSession, "c", std::nullopt, "d", "v", Permissions{}}},
        {"accepted with extra permission member",
         "{\"type\":\"request:accepted\"," + sid +
             R"(,"sessionCode":"c","deviceId":")" + kDeviceText +
             R"(","deviceName":"d","verificationCode":"v","permissions":{"files":true,"audio":false,"clipboard":true,"control":true,"screen":1}})",
         ServerMessage::RequestAccepted{kSession, "c", kDevice, "d", "v", Permissions{true, false, true, true}}},
        {"rejected with null reason", R"({"type":"request:rejected","reason":null})", ServerMessage::RequestRejected{}},
        {"rejected without reason", R"({"type":"request:rejected"})", ServerMessage::RequestRejected{}},
        {"rejected with reason", R"({"type":"request:rejected","reason":"busy"})",
         ServerMessage::RequestRejected{"busy"}},
        {"ended with any members", R"({"sessionId":5,"type":"session:ended","reason":null,"reason":{}})",
         ServerMessage::SessionEnded{}},
        {"signal whose payload has its own type, tag last",
         "{" + sid + R"(,"payload":{"type":"offer","sdp":"v=0"},"type":"signal"})",
         ServerMessage::Signal{kSession, Json{{"type", "offer"}, {"sdp", "v=0"}}}},
        {"signal with null payload", "{\"type\":\"signal\"," + sid + ",\"payload\":null}",
         ServerMessage::Signal{kSession, nullptr}},
        {"signal with number payload", "{\"type\":\"signal\"," + sid + ",\"payload\":-2.5}",
         ServerMessage::Signal{kSession, -2.5}},
        {"signal with string payload", "{\"type\":\"signal\"," + sid + ",\"payload\":\"x\"}",
         ServerMessage::Signal{kSession, "x"}},
        {"error", R"({"type":"error","message":"Código inválido"})", ServerMessage::Error{"Código inválido"}},
        {"portal message without id and sender", R"({"type":"portal:message","body":"oi"})",
         ServerMessage::PortalMessage{"", "oi", ""}},
        {"enrolled", R"({"type":"device:enrolled","ok":true,"agentToken":"t"})",
         ServerMessage::DeviceEnrolled{true, "t", std::nullopt}},
        {"enrolment failed", R"({"type":"device:enrolled","ok":false,"agentToken":null,"error":"expirado"})",
         ServerMessage::DeviceEnrolled{false, std::nullopt, "expirado"}},
        {"whitespace around", " \t\r\n{\"type\":\"session:ended\"} \n\t\r ", ServerMessage::SessionEnded{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = deserialize_server_message(c.text);
        // This has to be an ASSERT because the next line dereferences the result. It ends the test
        // at the first frame that fails to parse, so the rows after it are not run.
        ASSERT_TRUE(read.ok()) << read.error().message;
        // A mismatch here reports only that the comparison was false, not the two values; the row
        // name from the trace is what leads to the case.
        EXPECT_TRUE(*read == c.expected);
    }
}

// Builds a valid signal frame whose payload is nested empty arrays; `levels` = 2 gives
// `"payload":[[]]`. The count must not be negative, as it becomes the length of a string.
std::string nested_payload(int levels) {
    // The message object is level 1; `levels` arrays follow inside "payload".
    return "{\"type\":\"signal\",\"sessionId\":\"" + kSessionText + "\",\"payload\":" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
}

// Both sides of the limit are checked. With 126 arrays the message object brings the depth to 127,
// which is accepted; one more array makes 128, and the frame is refused.
TEST(ServerMessageTest, NestingIsLimitedTo127Levels) {
    EXPECT_TRUE(deserialize_server_message(nested_payload(126)).ok());
    EXPECT_FALSE(deserialize_server_message(nested_payload(127)).ok());
}

// Each frame here must give an error and no partly filled message. Only the failure is checked,
// not its wording, so a row with a second, accidental mistake would still pass; keep each text
// valid apart from the breach it is named after.
TEST(ServerMessageTest, RejectsTheWholeFrameOnAnyBreach) {
    // These members form a valid message once wrapped in braces, so a row that appends to them
    // fails because of what it appends.
    const std::string ready = R"("type":"host:ready","code":"1","deviceName":"d")";
    // Complete without `permissions`, which may be absent. The rows below therefore show that the
    // member, once present, must be an object holding all four flags as booleans, each exactly
    // once.
    const std::string accepted = "\"type\":\"request:accepted\",\"sessionId\":\"" + kSessionText +
                                 R"(","sessionCode":"c","deviceName":"d","verificationCode":"v")";
    // `id` is inserted as raw JSON, so callers supply the quotes themselves. That lets the same
    // helper produce the number and null cases.
    auto waiting = [](const std::string& id) { return R"({"type":"request:waiting","requestId":)" + id + "}"; };
    // Being optional does not always mean null is allowed: `deviceId` may be null, but
    // `accessCode`, `from` and `permissions` may only be left out. A repeated known member is
    // refused even when both values are null. `session:end` is a tag that clients send, so it is
    // unknown here. The moved hyphen keeps the UUID at 36 characters, so a length check alone
    // would miss it, and the `urn:uuid:` prefix is accepted in lower case only. In the last row
    // 0xc3 needs a continuation byte, which 0x28 is not.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty text", ""},
        {"array", R"(["session:ended"])"},
        {"string", R"("session:ended")"},
        {"null", "null"},
        {"no tag", R"({"code":"1"})"},
        {"repeated same tag", R"({"type":"session:ended","type":"session:ended"})"},
        {"tag in other case", R"({"type":"Session:ended"})"},
        {"tag with trailing space", R"({"type":"session:ended "})"},
        {"number tag", R"({"type":7})"},
        {"unknown tag", R"({"type":"session:end"})"},
        {"repeated member, first null", "{" + ready + R"(,"deviceId":null,"deviceId":null})"},
        {"repeated required member", "{" + ready + R"(,"code":"1"})"},
        {"missing required member", R"({"type":"host:ready","code":"1"})"},
        {"null required text", R"({"type":"host:ready","code":null,"deviceName":"d"})"},
        {"number as text", R"({"type":"host:ready","code":123,"deviceName":"d"})"},
        {"permissions null", "{" + accepted + R"(,"permissions":null})"},
        {"permissions without files", "{" + accepted + R"(,"permissions":{"control":true,"audio":true,"clipboard":true}})"},
        {"permission as string", "{" + accepted +
                                     R"(,"permissions":{"control":"true","audio":true,"clipboard":true,"files":true}})"},
        {"permission repeated", "{" + accepted +
                                    R"(,"permissions":{"control":true,"control":true,"audio":true,"clipboard":true,"files":true}})"},
        {"access code null", R"({"type":"request:incoming","requestId":")" + kSessionText +
                                 R"(","peerLabel":"a","unattended":false,"accessCode":null})"},
        {"portal sender null", R"({"type":"portal:message","body":"b","from":null})"},
        {"portal without body", R"({"type":"portal:message","id":"1"})"},
        {"status without online", R"({"type":"host:status","code":"1"})"},
        {"online as string", R"({"type":"host:status","code":"1","online":"true"})"},
        {"online as number", R"({"type":"host:status","code":"1","online":1})"},
        {"urls as one string", R"({"type":"turn:credentials","iceServers":[{"urls":"stun:127.0.0.1"}]})"},
        {"url not a string", R"({"type":"turn:credentials","iceServers":[{"urls":[1]}]})"},
        {"server without urls", R"({"type":"turn:credentials","iceServers":[{"username":"u"}]})"},
        {"server not an object", R"({"type":"turn:credentials","iceServers":["stun:x"]})"},
        {"credentials without list", R"({"type":"turn:credentials"})"},
        {"signal without payload", "{\"type\":\"signal\",\"sessionId\":\"" + kSessionText + "\"}"},
        {"uuid prefix in capitals", waiting("\"URN:UUID:" + kSessionText + "\"")},
        {"uuid with space before", waiting("\" " + kSessionText + "\"")},
        {"uuid with space after", waiting("\"" + kSessionText + " \"")},
        {"uuid of 35 characters", waiting("\"" + kSessionText.substr(0, 35) + "\"")},
        {"uuid with hyphen moved", waiting(R"("7c9e667-97425-40de-944b-e07fc1f90ae7")")},
        {"uuid with non-hex digit", waiting(R"("7c9e6679-7425-40de-944b-e07fc1f90aeg")")},
        {"uuid as number", waiting("7")},
        {"uuid null", waiting("null")},
        {"character after object", R"({"type":"session:ended"}x)"},
        {"second object", R"({"type":"session:ended"}{})"},
        {"broken dropped member", R"({"type":"session:ended","x":tru})"},
        {"comment", R"({"type":"session:ended"/*c*/})"},
        {"trailing comma", R"({"type":"session:ended",})"},
        {"single quotes", R"({'type':'session:ended'})"},
        {"lone surrogate", R"({"type":"error","message":"\ud800"})"},
        {"raw control character", "{\"type\":\"error\",\"message\":\"a\x01\"}"},
        {"invalid UTF-8", "{\"type\":\"error\",\"message\":\"\xc3\x28\"}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The frame is printed on failure because an accepted frame leaves no error message to
        // show.
        EXPECT_FALSE(deserialize_server_message(text).ok()) << text;
    }
}

}  // namespace
}  // namespace corvane
