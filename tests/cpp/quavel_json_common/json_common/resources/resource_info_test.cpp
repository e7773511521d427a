/*
 * Tests converting JSON into ResourceInfo, and the basic state of a Resource handle. The read
 * helper parses text and applies value_to. Missing keys keep the field defaults, enum names match
 * only when written exactly, and size must be an exact non-negative integer. The header is held
 * through a shared pointer that copies share. The last test compares a default-constructed
 * Resource with one built from a type and an id.
 */
#include "quavel_json_common/json_common/resources/resource_info.hpp"

#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

ResourceInfo read(const char* json) { return boost::json::value_to<ResourceInfo>(parse(json)); }

TEST(ResourceInfoJson, ReadsJobResult) {
    // Keys not given here (job_id, name, created, updated, header) keep empty strings and a null
    // header.
    const auto info = read(R"({"type": "JOB_RESULT", "sub_type": "DATASET_AC", "created_by": "JOB", "size": 1024,
                               "resource_id": "r"})");
    EXPECT_EQ(info.type, ResourceTypeEnum::JOB_RESULT);
    EXPECT_EQ(info.sub_type, ResourceSubTypeEnum::DATASET_AC);
    EXPECT_EQ(info.created_by, ResourceCreatorEnum::JOB);
    EXPECT_EQ(info.size, 1024u);
    EXPECT_EQ(info.resource_id, "r");
    EXPECT_TRUE(info.job_id.empty() && info.name.empty() && info.created.empty() && info.updated.empty());
    EXPECT_EQ(info.header, nullptr);
}

TEST(ResourceInfoJson, EnumerationsByExactName) {
    // Enum names are case-sensitive: the lower-case "job_result" falls back to UNDEFINED.
    EXPECT_EQ(read(R"({"type": "job_result"})").type, ResourceTypeEnum::UNDEFINED);
    EXPECT_EQ(read(R"({"created_by": "CLIENT"})").created_by, ResourceCreatorEnum::CLIENT);
    // For created_by, an unknown name and a missing key both give CLIENT, the same as the explicit
    // name.
    EXPECT_EQ(read(R"({"created_by": "X"})").created_by, ResourceCreatorEnum::CLIENT);
    EXPECT_EQ(read(R"({})").created_by, ResourceCreatorEnum::CLIENT);
    // A number where a sub type name is expected gives DEFAULT.
    EXPECT_EQ(read(R"({"sub_type": 3})").sub_type, ResourceSubTypeEnum::DEFAULT);
}

TEST(ResourceInfoJson, SizeConversion) {
    // A double with no fraction converts exactly, so 1024.0 gives 1024. The string "1024" is not
    // read as a number and leaves size at 0.
    EXPECT_EQ(read(R"({"size": 1024.0})").size, 1024u);
    EXPECT_EQ(read(R"({"size": "1024"})").size, 0u);
    // The largest unsigned 64-bit value, 2^64 - 1, is accepted unchanged.
    EXPECT_EQ(read(R"({"size": 18446744073709551615})").size, 18446744073709551615ull);
    // Values that cannot become an exact unsigned integer throw not_exact: a negative value, a
    // fraction, or a value beyond the 64-bit range such as 1e300.
    for (const char* bad : {R"({"size": -1})", R"({"size": 1.5})", R"({"size": 1e300})"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(test::thrownCode([&] { (void)read(bad); }), make_error_code(JsonConversionError::not_exact));
    }
}

TEST(ResourceInfoJson, HeaderSharedCopy) {
    // JSON null gives no header pointer. Any other value, even 0 or an empty array, is stored
    // behind a pointer.
    EXPECT_EQ(read(R"({"header": null})").header, nullptr);
    const auto zero = read(R"({"header": 0})");
    ASSERT_NE(zero.header, nullptr);
    EXPECT_EQ(*zero.header, 0);
    const auto array = read(R"({"header": []})");
    ASSERT_NE(array.header, nullptr);
    EXPECT_TRUE(array.header->is_array());
    // A copy of ResourceInfo shares the same header object rather than cloning it, as the equal
    // raw pointers show.
    const auto copy = array;
    EXPECT_EQ(copy.header.get(), array.header.get());
}

TEST(ResourceInfoJson, NonObjectIsDefault) {
    // A document that is not an object leaves every field at its default, without throwing.
    const auto info = read("[1, 2]");
    EXPECT_EQ(info.type, ResourceTypeEnum::UNDEFINED);
    EXPECT_EQ(info.size, 0u);
    EXPECT_TRUE(info.resource_id.empty());
}

TEST(ResourceInfoJson, SurvivesHostileInput) {
    const auto base = parse(R"({"resource_id": "r", "type": "WAVE", "sub_type": "DEFAULT", "created_by": "JOB",
        "job_id": "j", "name": "n", "created": "c", "updated": "u", "size": 5, "header": {"job_info": {}}})");
    test::forEachMutation(base, [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)boost::json::value_to<ResourceInfo>(doc); }));
    });
}

TEST(Resource, Handle) {
    const Resource empty;
    // A default Resource is not valid and has type UNDEFINED. One built from a type and an id is
    // valid, reports both back, and starts with size 0.
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.getType(), ResourceTypeEnum::UNDEFINED);
    const Resource wave(ResourceTypeEnum::WAVE, "abc");
    EXPECT_TRUE(wave.isValid());
    EXPECT_EQ(wave.getId(), "abc");
    EXPECT_EQ(wave.getType(), ResourceTypeEnum::WAVE);
    EXPECT_EQ(wave.getSize(), 0u);
    // Pins the value of the chunk limit constant so that any change to it shows up here.
    EXPECT_EQ(Resource::DATA_CHUNK_SIZE_LIMIT, 393216u);
}

}  // namespace
}  // namespace quavel
