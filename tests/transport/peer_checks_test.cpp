/*
 * Checks the limits of message validation and the exact output of the file-name and chat-text
 * cleaning. Most tests are tables of an input and its expected result, with values placed on both
 * sides of a limit, so a bound that shifts by one makes a row fail. Lengths are built with
 * repeated multi-byte characters where it matters whether bytes or characters are counted.
 */
#include "transport/peer_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace corvane {
namespace {

// `times` counts pieces, not bytes: repeat("ã", 2000) is 2000 characters but 4000 bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(PeerChecksTest, ControlMessagesAtTheirBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto input = [](WireInput in) { return ControlMessage(ControlMessage::Input{std::move(in)}); };
    auto key = [&](std::string code) { return input(WireInput::Key{std::move(code), true}); };
    // Text limits count characters: 2000 two-byte characters pass as chat while 2001 single-byte
    // ones fail, and 65536 four-byte characters, 262144 bytes, still fit the clipboard. Empty text
    // is refused for chat but accepted for the clipboard. Pointer and wheel values need only be
    // finite, so positions outside the display and a wheel of 1e300 pass.
    const std::vector<std::tuple<const char*, ControlMessage, bool>> cases = {
        {"empty chat", ControlMessage::Chat{""}, false},
        {"2000 two-byte characters", ControlMessage::Chat{repeat("ã", 2000)}, true},
        {"2001 characters", ControlMessage::Chat{repeat("a", 2001)}, false},
        {"empty clipboard", ControlMessage::ClipboardOffer{""}, true},
        {"65536 four-byte characters", ControlMessage::ClipboardOffer{repeat("😀", 65536)}, true},
        {"65537 characters", ControlMessage::ClipboardOffer{repeat("a", 65537)}, false},
        {"key code", key("KeyA"), true},
        {"key code with digit", key("Digit1"), true},
        {"21 letters", key(std::string(21, 'K')), true},
        {"22 letters", key(std::string(22, 'K')), false},
        {"empty key code", key(""), false},
        {"key code starting with digit", key("1Key"), false},
        {"underscore", key("Key_A"), false},
        {"hyphen", key("Key-A"), false},
        {"space", key("Key A"), false},
        {"non-ASCII", key("Keyã"), false},
        {"pointer outside the display", input(WireInput::Pointer{2.5, -1}), true},
        {"pointer NaN", input(WireInput::Pointer{nan, 0.5}), false},
        {"pointer infinite", input(WireInput::Pointer{0.5, -inf}), false},
        {"huge wheel", input(WireInput::Wheel{0, 1e300}), true},
        {"wheel infinite", input(WireInput::Wheel{inf, 0}), false},
        {"button", input(WireInput::Button{MouseButton::Right, false}), true},
        {"screen info", ControlMessage::ScreenInfo{7, 0}, true},
        {"state", ControlMessage::ControlState{}, true},
    };
    for (const auto& [name, message, expected] : cases) {
        // Names the row in a failure message; as EXPECT_EQ does not stop the test, the remaining
        // rows still run.
        SCOPED_TRACE(name);
        EXPECT_EQ(validate_control_message(message), expected);
    }
    // The same input rules hold when the check is called directly, without a control message
    // around the input.
    EXPECT_FALSE(validate_wire_input(WireInput::Pointer{nan, nan}));
    EXPECT_TRUE(validate_wire_input(WireInput::Key{"F5", false}));
}

TEST(PeerChecksTest, TransferMessagesAtTheirBounds) {
    // Builds a start message from lengths alone, so that a row can push one field to its limit
    // while the others stay acceptable.
    auto start = [](std::size_t id_bytes, std::size_t name_bytes, std::uint64_t size) {
        return TransferMessage(TransferMessage::Start{std::string(id_bytes, 'i'), std::string(name_bytes, 'n'), size});
    };
    // The size limit is 20 * 1024 * 1024 = 20971520 bytes, itself allowed. The id limit of 64
    // bytes shows up on start messages only: an end message with a 1000-byte id passes. A name may
    // have 1024 bytes here, far more than sanitize_file_name lets through.
    const std::vector<std::tuple<const char*, TransferMessage, bool>> cases = {
        {"size at limit", start(36, 5, 20971520), true},
        {"size over limit", start(36, 5, 20971521), false},
        {"name of 1024 bytes", start(36, 1024, 1), true},
        {"name of 1025 bytes", start(36, 1025, 1), false},
        {"empty name", start(36, 0, 1), false},
        {"id of 64 bytes", start(64, 5, 0), true},
        {"id of 65 bytes", start(65, 5, 0), false},
        {"empty id", start(0, 5, 0), true},
        {"chunk of 18000", TransferMessage::Chunk{"x", std::string(18000, 'A')}, true},
        {"chunk of 18001", TransferMessage::Chunk{"x", std::string(18001, 'A')}, false},
        {"empty chunk", TransferMessage::Chunk{"x", ""}, true},
        {"end with long id", TransferMessage::End{std::string(1000, 'i')}, true},
        {"accept", TransferMessage::Accept{""}, true},
        {"reject", TransferMessage::Reject{std::string(100, 'i')}, true},
    };
    for (const auto& [name, message, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(validate_transfer_message(message), expected);
    }
}

TEST(SanitizeFileNameTest, GivesABareFileName) {
    // The first row keeps what follows the last separator, "relat?rio.pdf", and then loses the
    // '?'. The row with 179 letters, a colon and ten more expects 180 letters, so forbidden
    // characters must go before the length is cut; the other order would leave 179. U+200B stays
    // because it is not in the white space range that ends at U+200A. Literals are split after
    // some escapes because a following 'b' or 'c' would be read as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Users\\ana\\relat?rio.pdf", "relatrio.pdf"},
        {"../../segredo.txt", "segredo.txt"},
        {"a/b\\c.txt", "c.txt"},
        {"", "arquivo"},
        {"   ", "arquivo"},
        {"...", "arquivo"},
        {"pasta/", "arquivo"},
        {" . a . ", " a "},
        {"\xe3\x80\x80nome.txt\xc2\xa0", "nome.txt"},
        {"\xe2\x80\x80nome.txt\xe2\x80\x8a", "nome.txt"},  // U+2000 and U+200A, the ends of a range
        {"a\x07" "b\xc2\x85" "c", "abc"},
        {"a\x7f\xc2\x9f" "b", "ab"},
        {"\"*:<>?|x", "x"},
        {"zero\xe2\x80\x8bwidth", "zero\xe2\x80\x8bwidth"},
        {std::string(300, 'a'), std::string(180, 'a')},
        {std::string(179, 'a') + ":" + std::string(10, 'a'), std::string(180, 'a')},
        {"CON", "CON"},
        {"nul.txt", "nul.txt"},
        {".bashrc", "bashrc"},
        {"\x01 \x01", "arquivo"},
        // Made only of dots after the cleaning: it would name a folder.
        {"?..?", "arquivo"},
        {"\x01.\x01", "arquivo"},
        {"?.?", "arquivo"},
        {"a?..?", "a.."},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sanitize_file_name(name), expected);
    }
}

// The suffix takes 13 bytes, which leaves 242 for the name, and a second limit of 180 characters
// applies as well. Single-byte letters reach the 180 first; two-byte ones stop at 242 / 2 = 121.
// Three-byte ones stop at 80, because 81 would need 243 bytes, and four-byte ones at 60, or 240
// bytes. A character is never cut in half.
TEST(SanitizeFileNameTest, KeepsThePartFileNameWithin255Bytes) {
    const std::string part_suffix = ".corvane-part";
    struct Case {
        std::string character;
        std::size_t expected_chars;
    };
    for (const auto& c : std::vector<Case>{{"a", 180}, {"ã", 121}, {"語", 80}, {"😀", 60}}) {
        SCOPED_TRACE(c.character);
        const std::string out = sanitize_file_name(repeat(c.character, 400));
        EXPECT_EQ(out, repeat(c.character, c.expected_chars));
        EXPECT_LE(out.size() + part_suffix.size(), 255u);
    }
    // Ties the constant to the suffix: changing the length of one without the other fails here.
    EXPECT_EQ(FILE_NAME_MAX_BYTES + part_suffix.size(), 255u);
}

TEST(SanitizeFileNameTest, AlwaysGivesValidText) {
    // 0xff can't occur in UTF-8, and 0xc3 starts a two-byte character that '(' doesn't continue.
    // Each is replaced by U+FFFD, the bytes ef bf bd, and the '(' survives.
    const std::string out = sanitize_file_name("a\xff\xc3(b");
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(out, "a\xef\xbf\xbd\xef\xbf\xbd(b");
}

TEST(TrimChatTextTest, TrimsUnicodeWhiteSpaceAndKeepsTheFirst2000Characters) {
    EXPECT_EQ(trim_chat_text("   \t\n"), "");
    EXPECT_EQ(trim_chat_text("\xe3\x80\x80 olá \xc2\xa0"), "olá");
    EXPECT_EQ(trim_chat_text(" a b "), "a b");
    // The cut counts characters, so 4000 bytes remain here.
    EXPECT_EQ(trim_chat_text(repeat("ç", 2500)), repeat("ç", 2000));
    // Trimming has to come before the cut: the other way round, the two leading spaces would use
    // up part of the 2000 and only 1998 letters would be left.
    EXPECT_EQ(trim_chat_text("  " + repeat("x", 2000) + "y"), repeat("x", 2000));
}

}  // namespace
}  // namespace corvane
