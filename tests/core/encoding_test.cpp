/*
 * Pins down the text codecs by example: Base64 in both directions, UTF-8 checking and counting,
 * and UUID parsing and printing. Accepted inputs are compared with exact output, while the lists
 * of bad inputs must be refused outright rather than repaired. An empty Base64 text is a success
 * with no bytes, so tests look at has_value() and not at the size.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

using namespace corvane;

TEST(Base64, Rfc4648VectorsRoundTrip) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    // Bytes chosen to reach the end of the alphabet: 00 FF FB splits into the 6-bit values 0, 15,
    // 63, 59, which are "AP/7".
    const std::uint8_t all[] = {0x00, 0xFF, 0xFB, 0xEF, 0x3E, 0x3F};
    EXPECT_EQ(base64_encode(all), "AP/77z4/");
}

TEST(Base64, StrictDecoderRejectsWhatLenientDecodersAccept) {
    // "Zh==" fails because one byte fills only 8 of the 12 bits in two digits, and the 4 left over
    // must be zero: g is 100000, h is 100001.
    for (const char* bad : {" Zm9v ", "Zm9v\n", "Zm=v", "Zh==", "Zm9v====", "Z===", "Zm9", "Zm 9v", "Zm-_",
                            "Zg=", "=Zg=", "Zm9=Zm9v"}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

TEST(Utf8, Validation) {
    EXPECT_TRUE(is_valid_utf8("ação ✓ 😀"));
    EXPECT_TRUE(is_valid_utf8(std::string_view("\0", 1)));
    for (const char* bad : {"\x80", "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
    EXPECT_EQ(utf8_length("ação"), 4u);
    // "aç" is the three bytes 61 C3 A7, so a limit of 2 would split the ç and the prefix falls
    // back to 1.
    EXPECT_EQ(utf8_prefix_length("aç", 2), 1u);
}

TEST(Uuid, ReadsFourFormsAndWritesLowerCaseHyphenated) {
    const std::string canonical = "0123abcd-ef01-4000-8000-00000000000f";
    for (const char* form : {"0123abcd-ef01-4000-8000-00000000000f", "0123ABCD-EF01-4000-8000-00000000000F",
                             "0123abcdef0140008000" "00000000000f", "{0123abcd-ef01-4000-8000-00000000000f}",
                             "urn:uuid:0123ABCD-EF01-4000-8000-00000000000F"}) {
        auto uuid = Uuid::parse(form);
        ASSERT_TRUE(uuid.has_value()) << form;
        EXPECT_EQ(uuid->to_string(), canonical);
    }
    // Digits may be upper case but the urn prefix may not. The fourth text has the usual 36
    // characters and four hyphens, only in the wrong places, so counting them is not enough.
    for (const char* bad : {"URN:UUID:0123abcd-ef01-4000-8000-00000000000f", " 0123abcd-ef01-4000-8000-00000000000f",
                            "0123abcd-ef01-4000-8000-00000000000", "0123abcdef01-4000-8000-00000000000f-",
                            "0123abcd-ef01-4000-8000-00000000000g", "(0123abcd-ef01-4000-8000-00000000000f)"}) {
        EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
    }
    EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
}

TEST(Uuid, RandomValuesAreVersion4) {
    for (int i = 0; i < 100; ++i) {
        auto text = Uuid::random().to_string();
        // In the 8-4-4-4-12 layout index 14 starts the third group, the version, and index 19 the
        // fourth, whose top bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b') << text;
    }
    EXPECT_NE(Uuid::random(), Uuid::random());
}
