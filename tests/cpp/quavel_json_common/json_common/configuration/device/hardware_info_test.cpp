/*
 * Checks reading a JSON tree into HardwareInfo through boost::json::value_to. A full tree fills
 * the workstation, the paths, the potentiostats with their ranges, and the cards, while each
 * planted fault makes the conversion throw an error code that names the kind of fault. Every test
 * starts from a fresh validTree() and changes one or two members, and test::thrownCode supplies
 * the code that was thrown. Further cases fix which failure is reported when several are present,
 * show that one bad list element fails the whole tree, and run the reader over
 * test::forEachMutation's variants.
 */
#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

// Numbers are written in more than one form on purpose: the range index 2.0 must still read as the
// integer 2, and 1e5 as a frequency.
boost::json::value validTree() {
    return parse(R"({
        "workstation": {"protocol_version": 12, "serial_number": "354531", "mode": "NORMAL"},
        "paths": [{"url": "MAIN:1:POT:I", "urn": "354531:POT:I", "sampling": "simultan", "source": "shunt",
                   "relevance": 1, "gain_ranges": [{"index": 0, "enabled": true, "nominal_gain": 10}],
                   "filter_ranges": [{"index": 1, "enabled": false, "frequency": 1e5}]}],
        "potentiostats": [{"url": "MAIN:1:POT", "urn": "354531:POT", "identifier": "id", "serialnumber": "sn",
                           "software": "1.0", "has_calibration_data": true, "dac_resolution": 16,
                           "current_ranges": [{"index": 2.0, "enabled": true, "current": 0.1, "resistance": 10}],
                           "voltage_ranges": [{"index": 0, "voltage": 10}],
                           "bandwidth_ranges": [{"index": 0, "enabled": true}],
                           "compliance_ranges": [{"index": 0, "compliance": 15}]}],
        "cards": [{"name": "KRT", "symbol": "K", "serialnumber": "1", "firmware": "2", "hardware": "3"}]
    })");
}

HardwareInfo read(const boost::json::value& jv) { return boost::json::value_to<HardwareInfo>(jv); }

TEST(HardwareInfoJson, ReadsCompleteTree) {
    const auto info = read(validTree());
    // protocol_version is compared as unsigned.
    EXPECT_EQ(info.workstation.protocol_version, 12u);
    ASSERT_EQ(info.paths.size(), 1u);
    EXPECT_EQ(info.paths[0].relevance, 1.0);
    EXPECT_EQ(info.paths[0].gain_ranges.at(0).nominal_gain, 10.0);
    EXPECT_EQ(info.paths[0].filter_ranges.at(0).frequency, 1e5);
    ASSERT_EQ(info.potentiostats.size(), 1u);
    // The index 2.0 from the tree reads as the exact integer 2.
    EXPECT_EQ(info.potentiostats[0].current_ranges.at(0).index, 2);
    EXPECT_EQ(info.potentiostats[0].dac_resolution, 16);
    EXPECT_EQ(info.cards.at(0).hardware, "3");
}

// A default HardwareInfo has empty lists. A copy is deep: changing a nested gain range in the copy
// leaves the original's value of 10.
TEST(HardwareInfoJson, DefaultAndDeepCopy) {
    const HardwareInfo empty;
    EXPECT_TRUE(empty.paths.empty() && empty.potentiostats.empty() && empty.cards.empty());
    EXPECT_EQ(empty.workstation, WorkstationInfo());
    EXPECT_EQ(CurrentRange().index, 0);
    EXPECT_FALSE(PotentiostatInfo().has_calibration_data);

    const auto original = read(validTree());
    auto copy = original;
    copy.paths[0].gain_ranges[0].nominal_gain = 99;
    EXPECT_EQ(original.paths[0].gain_ranges[0].nominal_gain, 10.0);
}

TEST(HardwareInfoJson, EmptyListsAndWorkstationNode) {
    // A null or empty workstation member reads as the default workstation, whereas a missing
    // workstation member fails with size_mismatch.
    EXPECT_EQ(read(parse(R"({"workstation": null, "paths": [], "potentiostats": [], "cards": []})")), HardwareInfo());
    EXPECT_EQ(read(parse(R"({"workstation": {}, "paths": [], "potentiostats": [], "cards": []})")), HardwareInfo());
}

struct TreeFault {
    const char* name;
    const char* pointer;  // member to replace; empty for the whole tree
    const char* replacement;  // JSON text, or nullptr to remove the member
    JsonConversionError expected;
};

class HardwareInfoFaults : public ::testing::TestWithParam<TreeFault> {};

// Applies one fault to a fresh tree. With a replacement, that JSON replaces the member, or the
// whole tree when the pointer is empty; with nullptr, the member is erased.
TEST_P(HardwareInfoFaults, ReportsFirstFailure) {
    const auto& fault = GetParam();
    auto tree = validTree();
    const std::string pointer = fault.pointer;
    if (fault.replacement != nullptr) {
        if (pointer.empty()) {
            tree = parse(fault.replacement);
        } else {
            tree.at_pointer(pointer) = parse(fault.replacement);
        }
    } else {
        // The pointer is split at its last slash into parent and key. "/cards" gives the parent
        // "", which at_pointer resolves to the root object, and the key "cards".
        const auto slash = pointer.rfind('/');
        tree.at_pointer(pointer.substr(0, slash)).as_object().erase(pointer.substr(slash + 1));
    }
    EXPECT_EQ(test::thrownCode([&] { (void)read(tree); }), make_error_code(fault.expected));
}

// The name field of each row becomes the test name in the output.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareInfoFaults,
    ::testing::Values(
        TreeFault{"result_not_object", "", "[]", JsonConversionError::not_object},
        TreeFault{"paths_null", "/paths", "null", JsonConversionError::not_array},
        TreeFault{"cards_missing", "/cards", nullptr, JsonConversionError::size_mismatch},
        TreeFault{"workstation_missing", "/workstation", nullptr, JsonConversionError::size_mismatch},
        TreeFault{"index_fraction", "/potentiostats/0/current_ranges/0/index", "2.5", JsonConversionError::not_exact},
        TreeFault{"index_too_big", "/potentiostats/0/voltage_ranges/0/index", "3000000000",
                  JsonConversionError::not_exact},
        TreeFault{"index_text", "/paths/0/gain_ranges/0/index", "\"2\"", JsonConversionError::not_number},
        TreeFault{"enabled_number", "/potentiostats/0/bandwidth_ranges/0/enabled", "1", JsonConversionError::not_bool},
        TreeFault{"relevance_text", "/paths/0/relevance", "\"1\"", JsonConversionError::not_number},
        TreeFault{"url_number", "/paths/0/url", "5", JsonConversionError::not_string},
        TreeFault{"card_not_object", "/cards/0", "\"KRT\"", JsonConversionError::not_object},
        TreeFault{"range_list_not_array", "/potentiostats/0/compliance_ranges", "{}", JsonConversionError::not_array}),
    [](const auto& info) { return std::string(info.param.name); });

// In each tree two members are wrong, and the code shows which fault is reported. With urn missing
// and url a number, not_string is thrown, from url. With sampling missing and cards set to 1,
// size_mismatch is thrown, from the path, and not not_array from cards.
TEST(HardwareInfoJson, EarlierMemberWins) {
    auto tree = validTree();
    tree.at_pointer("/paths/0").as_object().erase("urn");
    tree.at_pointer("/paths/0/url") = 5;
    EXPECT_EQ(test::thrownCode([&] { (void)read(tree); }), make_error_code(JsonConversionError::not_string));

    tree = validTree();
    tree.at_pointer("/paths/0").as_object().erase("sampling");
    tree.at_pointer("/cards") = 1;
    EXPECT_EQ(test::thrownCode([&] { (void)read(tree); }), make_error_code(JsonConversionError::size_mismatch));
}

// The second, copied path has a null relevance, and that alone fails the whole tree. Unknown
// members at any level are ignored, and sampling accepts any string.
TEST(HardwareInfoJson, SecondBadPathFailsWholeTreeAndExtraKeysAreIgnored) {
    auto tree = validTree();
    auto& paths = tree.at_pointer("/paths").as_array();
    paths.push_back(paths[0]);
    paths[1].as_object()["relevance"] = nullptr;
    EXPECT_EQ(test::thrownCode([&] { (void)read(tree); }), make_error_code(JsonConversionError::not_number));

    tree = validTree();
    tree.as_object()["comment"] = "x";
    tree.at_pointer("/paths/0").as_object()["unknown"] = boost::json::array{1, 2};
    tree.at_pointer("/paths/0/sampling") = "quantum";
    const auto info = read(tree);
    EXPECT_EQ(info.paths[0].sampling, "quantum");
}

// Each mutated variant of the valid tree must pass test::survives while it is read.
TEST(HardwareInfoJson, SurvivesHostileInput) {
    test::forEachMutation(validTree(), [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)read(doc); }));
    });
}

}  // namespace
}  // namespace quavel
