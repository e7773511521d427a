/*
 * Checks the Setting value type and the SettingsSet map built on it: the tag each constructor and
 * assignment gives, and how the getters behave on the wrong tag. It also covers how the JSON
 * helpers move settings in and out. settingsFromJson keeps only JSON kinds that map to a setting
 * type, and settingsToJson leaves out uninitialised settings. updateSettingsVector applies the
 * per-setting status of a reply to settings already in the set. The last test feeds mutated
 * replies to both readers and requires that neither throws.
 */
#include "quavel_json_common/json_common/configuration/settings_set.hpp"

#include "quavel_json_common/json_common/configuration/setting.hpp"
#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <variant>

namespace quavel {
namespace {

using boost::json::parse;

TEST(Setting, DefaultIsUninitialisedFalse) {
    const Setting setting;
    EXPECT_EQ(setting.getType(), Setting::Type::UNINITIALIZED);
    // An uninitialised setting reads as false through getBoolValue, while getIntValue throws. The
    // bool getter therefore treats the empty state differently from the others.
    EXPECT_FALSE(setting.getBoolValue());
    EXPECT_THROW((void)setting.getIntValue(), std::bad_variant_access);
    EXPECT_FALSE(setting.successfullyUpdated());
    EXPECT_EQ(setting.getUpdateFailureReason(), ErrorObject());
}

TEST(Setting, ConstructorsSetMatchingTag) {
    EXPECT_EQ(Setting(true).getType(), Setting::Type::BOOL);
    EXPECT_EQ(Setting(std::int32_t{7}).getIntValue(), 7);
    EXPECT_EQ(Setting(2.5).getDoubleValue(), 2.5);
    EXPECT_EQ(Setting(std::string_view("abc")).getStringValue(), "abc");
    // A string literal is checked apart from string_view because a pointer converts to bool by a
    // standard conversion, which overload resolution prefers to a user-defined one. The STRING tag
    // shows that the literal does not land as BOOL.
    EXPECT_EQ(Setting("xyz").getType(), Setting::Type::STRING);
    EXPECT_EQ(Setting("xyz").getStringValue(), "xyz");
    EXPECT_THROW((void)Setting(2.5).getIntValue(), std::bad_variant_access);
}

TEST(Setting, AssignmentsReplaceValueAndChain) {
    Setting setting("text");
    setting.setSuccessfullyUpdated(true);
    setting.assignInt(4);
    EXPECT_EQ(setting.getType(), Setting::Type::INT);
    EXPECT_EQ(setting.getIntValue(), 4);
    EXPECT_THROW((void)setting.getStringValue(), std::bad_variant_access);
    // Replacing the value leaves the update flag that was set earlier untouched.
    EXPECT_TRUE(setting.successfullyUpdated());
    // The assign calls return the setting itself, so they chain; only the last call decides the
    // tag.
    setting.assignInt(1).assignDouble(0.25);
    EXPECT_EQ(setting.getType(), Setting::Type::DOUBLE);
    EXPECT_EQ(setting.getDoubleValue(), 0.25);
}

TEST(Setting, FailureReasonIsStored) {
    Setting setting;
    setting.setUpdateFailureReason(ErrorObject(ErrorCodeEnum::JSON_MALFORMED, "bad {0}", "x"));
    EXPECT_EQ(setting.getUpdateFailureReason().number, ErrorCodeEnum::JSON_MALFORMED);
}

TEST(SettingsSet, IndexInsertsAndEmptySetIsAllUpdated) {
    SettingsSet set;
    // With no settings there is none that can fail, so an empty set counts as all updated.
    EXPECT_TRUE(set.allSuccessfullyUpdated());
    // Indexing a missing name inserts an uninitialised setting. That is why the size becomes 1 and
    // the set stops counting as all updated.
    EXPECT_EQ(set["a"].getType(), Setting::Type::UNINITIALIZED);
    EXPECT_EQ(set.size(), 1u);
    EXPECT_FALSE(set.allSuccessfullyUpdated());
    set["a"].setSuccessfullyUpdated(true);
    EXPECT_TRUE(set.allSuccessfullyUpdated());
}

TEST(SettingsSetJson, ReadsByKind) {
    const auto set = settingsFromJson(
        parse(R"({"a": true, "b": 5, "c": 2.5, "d": "x", "e": null, "f": [1], "g": {}})").as_object());
    // Null, array and object values have no setting type and are dropped, so seven keys give four
    // settings.
    EXPECT_EQ(set.size(), 4u);
    // The set is const and operator[] inserts on a miss, so lookups go through a copy. The copy's
    // unchanged size of 4 shows that every looked-up name was already there.
    SettingsSet copy = set;
    EXPECT_TRUE(copy["a"].getBoolValue());
    EXPECT_EQ(copy["b"].getType(), Setting::Type::INT);
    EXPECT_EQ(copy["b"].getIntValue(), 5);
    EXPECT_EQ(copy["c"].getDoubleValue(), 2.5);
    EXPECT_EQ(copy["d"].getStringValue(), "x");
    EXPECT_EQ(copy.size(), 4u);
}

TEST(SettingsSetJson, WideIntegersKeepLowBitsAndUnsignedAreSkipped) {
    auto set = settingsFromJson(parse(R"({"n": 4294967297, "m": -1, "u": 18446744073709551615})").as_object());
    // Boost stores the largest unsigned 64-bit value as an unsigned number, a kind that is not
    // read into a setting. Only "n" and "m" remain.
    EXPECT_EQ(set.size(), 2u);
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
    EXPECT_EQ(set["n"].getIntValue(), 1);
    EXPECT_EQ(set["m"].getIntValue(), -1);
}

TEST(SettingsSetJson, WritesByTypeAndLeavesOutUninitialised) {
    SettingsSet set;
    set["i"].assignInt(3);
    set["d"].assignDouble(3.0);
    set["b"].assignBool(false);
    set["s"].assignString("v");
    (void)set["none"];
    const auto object = settingsToJson(set);
    // The uninitialised "none" is left out, so five settings write four keys.
    EXPECT_EQ(object.size(), 4u);
    EXPECT_FALSE(object.contains("none"));
    // Ints write as int64 and 3.0 stays a double, so the JSON kind keeps the setting type.
    EXPECT_TRUE(object.at("i").is_int64());
    EXPECT_TRUE(object.at("d").is_double());
    EXPECT_EQ(object.at("b"), false);
    EXPECT_EQ(object.at("s"), "v");
}

TEST(SettingsSetJson, RecordsPerSettingOutcome) {
    SettingsSet set;
    set["a"].assignBool(true);
    set["b"].assignInt(1);
    set["c"].assignInt(2);
    set["c"].setSuccessfullyUpdated(true);
    set["d"].assignInt(3);
    set["e"].assignInt(4);
    // Each entry takes one branch. An exact "SUCCESS" marks success, and "FAILED" with an error
    // stores that error. A trailing space or a non-string status counts as failure. "c" is absent
    // from the reply and keeps its earlier state.
    updateSettingsVector(parse(R"({"settings": {
        "a": {"status": "SUCCESS"},
        "b": {"status": "FAILED", "error": {"number": 8192, "code": "JSON_MALFORMED", "message": "json malformed: {0}",
                                             "message_parameters": ["p"]}},
        "d": {"status": "SUCCESS "},
        "e": {"status": 1}}})")
                             .as_object(),
                         set);
    EXPECT_TRUE(set["a"].successfullyUpdated());
    EXPECT_FALSE(set["b"].successfullyUpdated());
    EXPECT_EQ(set["b"].getUpdateFailureReason().number, ErrorCodeEnum::JSON_MALFORMED);
    EXPECT_TRUE(set["c"].successfullyUpdated());
    EXPECT_FALSE(set["d"].successfullyUpdated());
    // The near-miss status text gets fallbackErrorObject as its reason, while the numeric status
    // below leaves a default ErrorObject.
    EXPECT_EQ(set["d"].getUpdateFailureReason(), fallbackErrorObject());
    EXPECT_FALSE(set["e"].successfullyUpdated());
    EXPECT_EQ(set["e"].getUpdateFailureReason(), ErrorObject());
}

TEST(SettingsSetJson, SuccessKeepsEarlierFailureReason) {
    SettingsSet set;
    set["a"].assignBool(true);
    set["a"].setUpdateFailureReason(fallbackErrorObject());
    updateSettingsVector(parse(R"({"settings": {"a": {"status": "SUCCESS"}}})").as_object(), set);
    EXPECT_TRUE(set["a"].successfullyUpdated());
    // A success sets the flag without clearing a reason stored earlier.
    EXPECT_EQ(set["a"].getUpdateFailureReason(), fallbackErrorObject());
}

TEST(SettingsSetJson, ReplyWithoutSettingsFailsEverySetting) {
    SettingsSet set;
    set["a"].assignBool(true);
    set["a"].setSuccessfullyUpdated(true);
    set["b"].assignBool(false);
    // A reply with no settings object marks every setting failed with the fallback reason. This
    // includes "a", which was already marked updated.
    updateSettingsVector(parse(R"({"status": "FAILED"})").as_object(), set);
    for (const auto& [name, setting] : set) {
        EXPECT_FALSE(setting.successfullyUpdated()) << name;
        EXPECT_EQ(setting.getUpdateFailureReason(), fallbackErrorObject()) << name;
    }
}

TEST(SettingsSetJson, SurvivesHostileInput) {
    const auto base = parse(R"({"settings": {"a": {"status": "FAILED", "error": {"number": 1}}}, "error": {}})");
    test::forEachMutation(base, [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        // Both functions take an object, so mutations that are no longer objects are skipped
        // before as_object is called.
        if (!doc.is_object()) {
            return;
        }
        SettingsSet set;
        set["a"].assignBool(true);
        EXPECT_NO_THROW(updateSettingsVector(doc.as_object(), set));
        EXPECT_NO_THROW((void)settingsFromJson(doc.as_object()));
    });
}

}  // namespace
}  // namespace quavel
