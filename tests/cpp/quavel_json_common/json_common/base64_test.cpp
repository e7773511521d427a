#include "quavel_json_common/json_common/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavel {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

struct Known {
    std::string_view bytes;
    std::string_view text;
};

// RFC 4648 section 10, plus bytes that use the last two alphabet characters.
constexpr Known kKnown[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
    {std::string_view("\x00\x00\x00\x00", 4), "AAAAAA=="},
};

TEST(Base64, EncodesAndDecodesTheKnownVectors) {
    for (const auto& [bytes, text] : kKnown) {
        EXPECT_EQ(base64Encode(bytes), text);
        const auto decoded = base64Decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytesOf(bytes)) << text;
    }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 600; ++n) {
        const std::string text = base64Encode(bytes);
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        const auto decoded = base64Decode(text);
        ASSERT_TRUE(decoded) << n;
        EXPECT_EQ(*decoded, bytes) << n;
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

struct Lenient {
    std::string_view text;
    std::string_view bytes;
};

// White space anywhere, and missing padding, are accepted.
constexpr Lenient kLenient[] = {
    {"Zm9v\nYmFy", "foobar"},
    {"Zm9v\r\nYmFy\r\n", "foobar"},
    {" Z m 9 v\tY m F y ", "foobar"},
    {"Zg", "f"},
    {"Zm8", "fo"},
    {"Zg==\n", "f"},
    {"Zg= =", "f"},
    {"\n\n", ""},
    // Extra padding after a complete group is harmless.
    {"Zm9v=", "foo"},
    {"Zm9v====\n", "foo"},
    {"Zg===", "f"},
    {"Zm8==", "fo"},
    {"Zm8= = =", "fo"},
};

TEST(Base64, SkipsWhiteSpaceAndAcceptsMissingPadding) {
    for (const auto& [text, bytes] : kLenient) {
        const auto decoded = base64Decode(text);
        ASSERT_TRUE(decoded) << '"' << text << '"';
        EXPECT_EQ(*decoded, bytesOf(bytes)) << '"' << text << '"';
    }
}

// Each of these once decoded to the bytes before the bad character and passed for success.
constexpr std::string_view kInvalid[] = {
    "Zm9v$YmFy",     // character outside the alphabet
    "Zm9vYmFy!",     // ... at the end
    "Zm9v-_",        // the URL-safe alphabet is not this one
    "Zg==Zm9v",      // data after padding
    "Zm9vY",         // a final group of one character
    "Y",             //
    "=",             // padding alone
    "Zg=",           // padding that does not complete the group
    "Zm9vZg=",       //
    "====",          //
    "Zm9v\xc3\xa4",  // non-ASCII bytes
};

TEST(Base64, RejectsInvalidTextAndLeavesTheOutputAsItWas) {
    for (std::string_view text : kInvalid) {
        EXPECT_FALSE(base64Decode(text)) << '"' << text << '"';
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_FALSE(base64DecodeAppend(text, out)) << '"' << text << '"';
        EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3})) << '"' << text << '"';
    }
}

TEST(Base64, RejectsANulByteInsideTheText) {
    const std::string_view text("Zm9v\0YmFy", 9);
    EXPECT_FALSE(base64Decode(text));
}

TEST(Base64, AppendKeepsWhatTheVectorHeld) {
    std::vector<std::uint8_t> out{0xAA};
    ASSERT_TRUE(base64DecodeAppend("Zm8=", out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xAA, 'f', 'o'}));
}

TEST(Base64, RepeatedAppendsToOneBufferGrowItGeometrically) {
    // Once every append reserved exactly what it needed, copying the whole buffer each time.
    std::vector<std::uint8_t> out;
    int reallocations = 0;
    for (int i = 0; i < 4096; ++i) {
        const std::size_t capacity = out.capacity();
        ASSERT_TRUE(base64DecodeAppend("Zm9v", out));
        if (out.capacity() != capacity) ++reallocations;
    }
    EXPECT_EQ(out.size(), 3u * 4096);
    EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 3, out.end()), bytesOf("foo"));
    EXPECT_LE(reallocations, 20);
}

}  // namespace
}  // namespace quavel
