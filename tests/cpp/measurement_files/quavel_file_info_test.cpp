/*
 * Tests for the file-info block and the checks around it. These cover the format-version check and
 * its error message, lenient parsing of the file-version text, and the order and read-back of the
 * six child elements. They also cover how DeserializationContext keeps and hands out its first
 * error.
 */
#include "measurement_files/deserialization_context.hpp"
#include "measurement_files/quavel_file_info.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <optional>
#include <string>
#include <vector>

namespace quavel::QXml {
namespace {

TEST(XmlFormatVersion, AcceptsOneToFour) {
    for (std::uint64_t v : {1, 2, 3, 4}) {
        // Each supported version comes back unchanged; the second argument is the source name used
        // only in error messages.
        auto checked = checkXmlFormatVersion(v, "a.xml");
        ASSERT_TRUE(checked.has_value()) << v;
        EXPECT_EQ(checked.value(), v);
    }
    EXPECT_EQ(XmlFormatVersion::supportedRange(), "1..4");
}

TEST(XmlFormatVersion, RejectsOthersNamingSourceAndRange) {
    // Zero, the first version above the range, and the largest 64-bit value are all refused.
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{5}, UINT64_MAX}) {
        auto checked = checkXmlFormatVersion(v, "a.xml");
        ASSERT_FALSE(checked.has_value()) << v;
        const ErrorObject& e = checked.error();
        EXPECT_EQ(e.number, ErrorCodeEnum::FILE_VERSION_NOT_SUPPORTED);
        // The message is kept as a template with numbered placeholders; its three parameters carry
        // the source as a string, the version as uint64_t and the range text.
        EXPECT_EQ(e.message, "file '{0}' has format version {1} which is not supported (supported: {2})");
        ASSERT_EQ(e.message_parameters.size(), 3u);
        EXPECT_EQ(std::get<std::string>(e.message_parameters[0]), "a.xml");
        EXPECT_EQ(std::get<std::uint64_t>(e.message_parameters[1]), v);
        EXPECT_EQ(std::get<std::string>(e.message_parameters[2]), "1..4");
        EXPECT_TRUE(ErrorFormatters::defaultFormatter().format(e).ends_with("(supported: 1..4)"));
    }
}

// The children are put out of the written order, comment first, and the timestamp and generator
// version are left out, so reading must find each child by name and default the missing ones to
// empty.
std::string fileInfoXml(const std::optional<std::string>& version) {
    std::string xml = "<quavel-fileinfo><comment>c</comment><type>dataset</type>";
    if (version) xml += "<file-version>" + *version + "</file-version>";
    return xml + "<generator>g</generator></quavel-fileinfo>";
}

// Expected values per text: "4.4" gives 4, "3.5" gives 4, and "0.5" gives 1, so fractions round
// half up. Trailing text as in "4abc" is ignored. A leading '+' or space, a negative value, a
// non-finite value, or one beyond 64 bits such as "1e30" gives 0, as does a missing element.
TEST(QuavelFileInfo, ReadsFileVersionLeniently) {
    const struct {
        std::optional<std::string> text;
        std::uint64_t expected;
    } cases[] = {
        {"4", 4},        {"4.4", 4},   {"3.5", 4},   {"2.4", 2},    {"abc", 0},    {"-1", 0},
        {"", 0},         {std::nullopt, 0}, {"0", 0}, {"+4", 0},    {" 4", 0},     {"4abc", 4},
        {"1e400", 0},    {"nan", 0},   {"inf", 0},   {"1e30", 0},   {"-0.4", 0},   {"0.5", 1},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(fileInfoXml(c.text).c_str()), tinyxml2::XML_SUCCESS);
        const QuavelFileInfo info(doc.RootElement());
        EXPECT_EQ(info.file_version, c.expected) << (c.text ? *c.text : "<missing>");
        EXPECT_EQ(info.type, "dataset");
        EXPECT_EQ(info.comment, "c");
        EXPECT_EQ(info.generator, "g");
        EXPECT_EQ(info.creation_timestamp, "");
        EXPECT_EQ(info.generator_version, "");
    }
}

TEST(QuavelFileInfo, WritesAllSixChildrenInOrderAndReadsBack) {
    // Arguments in the order they read back below: type, version, timestamp, generator, generator
    // version, comment.
    const QuavelFileInfo info("quavel-measurement", 4, "2026-01-01T00:00:00", "gen", "1.2", "");
    tinyxml2::XMLDocument doc;
    XmlSerializationContext context{doc};
    info.serializeToXml(context);
    ASSERT_NE(context.element, nullptr);
    EXPECT_EQ(context.element->Parent(), nullptr);  // the caller inserts it
    EXPECT_STREQ(context.element->Name(), "quavel-fileinfo");
    std::vector<std::string> names;
    for (auto* child = context.element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        names.emplace_back(child->Name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"type", "file-version", "creation-timestamp", "generator",
                                               "generator-version", "comment"}));
    const QuavelFileInfo back(context.element);
    EXPECT_EQ(back.type, info.type);
    EXPECT_EQ(back.file_version, 4u);
    EXPECT_EQ(back.creation_timestamp, info.creation_timestamp);
    EXPECT_EQ(back.generator, "gen");
    EXPECT_EQ(back.generator_version, "1.2");
    EXPECT_EQ(back.comment, "");
}

// A fresh context holds the current format version, an invalid file version and no error. Only the
// first reported error is kept, and taking it clears the context.
TEST(DeserializationContext, FirstErrorWinsAndTakeEmpties) {
    DeserializationContext context;
    EXPECT_EQ(context.format_version, XmlFormatVersion::CURRENT);
    EXPECT_EQ(context.file_info.file_version, QuavelFileInfo::INVALID_FILE_VERSION);
    EXPECT_FALSE(context.hasError());
    const ErrorObject none = context.takeError();
    EXPECT_EQ(none.number, ErrorCodeEnum::NONE);
    // With no error stored, takeError returns the NONE code and this fixed message.
    EXPECT_EQ(none.message, "no error occoured");

    context.reportError("inner");
    // The second report is dropped; the formatted error below carries "inner".
    context.reportError("outer");
    ASSERT_TRUE(context.hasError());
    const ErrorObject first = context.takeError();
    EXPECT_EQ(first.number, ErrorCodeEnum::RESOURCE_CONTENT_INVALID);
    EXPECT_EQ(ErrorFormatters::defaultFormatter().format(first), "resource content invalid: inner");
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(context.takeError().number, ErrorCodeEnum::NONE);
}

}  // namespace
}  // namespace quavel::QXml
