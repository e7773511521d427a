/*
 * Tests reading an impedance live-data header from JSON through boost::json::value_to. The valid
 * document from validHeader feeds every test; each test changes one key or element and reads it
 * again through read. Together the tests fix the expected field values and the rule that a missing
 * or wrongly typed top-level key yields an all-empty header. They also cover the lenient defaults
 * inside impedance, path and potentiostat elements, the error codes thrown by a failing element,
 * and what a move leaves in the source. A last test requires every mutation from
 * test::forEachMutation to pass test::survives.
 */
#include "quavel_json_common/json_common/protocol/live_data_header_eis.hpp"

#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

// Holds all seven top-level keys the EIS reader needs, with one element in every list except
// async_paths. Tests can then remove or replace one part and see only its effect. The impedance
// numerator and denominator name the same paths as the path and potentiostat uris, so the derived
// impedance name can be checked.
boost::json::value validHeader() {
    return parse(R"({
        "measurement_type": "Impedance", "measurement_type_short": "EIS",
        "meta": {"dimensions": ["frequency", "time"], "units": ["Hz", "s"]},
        "impedances": [{"paths": {"numerator": "MAIN:1:U", "denominator": "MAIN:1:I"},
                        "dimensions": ["|impedance|", "phase"], "units": ["Ohm", "rad"]}],
        "paths": [{"name": "voltage", "uri": "MAIN:1:U", "polynomial": [0, 2],
                   "dimensions": ["dc"], "units": ["V"], "urns": ["1:U"]}],
        "async_paths": [],
        "potentiostats": [{"uri": "MAIN:1:POT", "potentiostatic_polynomial": [1, 1],
                           "dimensions": ["shunt"], "units": [""]}]
    })");
}

// Exceptions from the conversion pass straight through to the caller, which
// FailingElementThrowsItsCode depends on.
LiveDataHeaderEis read(const boost::json::value& jv) { return boost::json::value_to<LiveDataHeaderEis>(jv); }

TEST(LiveDataHeaderEisJson, ReadsHeader) {
    const auto header = read(validHeader());
    EXPECT_EQ(header.getType(), "Impedance");
    EXPECT_EQ(header.getMetaDataHeader().size(), 2u);
    ASSERT_EQ(header.getImpedancesHeaders().size(), 1u);
    // No impedance_name is given, so the name is built from the two paths: each colon becomes a
    // dot and a slash joins them, so "MAIN:1:U" and "MAIN:1:I" give "MAIN.1.U/MAIN.1.I".
    EXPECT_EQ(header.getImpedancesHeaders()[0].getImpedanceName(), "MAIN.1.U/MAIN.1.I");
    EXPECT_EQ(header.getImpedancesHeaders()[0].getNumeratorPath(), "MAIN:1:U");
    EXPECT_EQ(header.getImpedancesHeaders()[0].getColumns().size(), 2u);
    ASSERT_EQ(header.getPathsDataHeaders().size(), 1u);
    // The integer coefficients [0, 2] come out as the doubles 0.0 and 2.0.
    EXPECT_EQ(header.getPathsDataHeaders()[0].getPolynomial().coefficients, (std::vector<double>{0.0, 2.0}));
    // urns pairs with dimensions and units by index, so the first column carries the urn "1:U".
    EXPECT_EQ(header.getPathsDataHeaders()[0].getColumns()[0].getUrn(), "1:U");
    EXPECT_TRUE(header.getAsyncPathsDataHeaders().empty());
    ASSERT_EQ(header.getPotentiostatsDataHeaders().size(), 1u);
    // With no polynomial key, the potentiostat takes its coefficients from
    // potentiostatic_polynomial, here [1, 1].
    EXPECT_EQ(header.getPotentiostatsDataHeaders()[0].getPolynomial().coefficients, (std::vector<double>{1.0, 1.0}));
}

TEST(LiveDataHeaderEisJson, AllSevenKeysRequired) {
    auto doc = validHeader();
    // Removing async_paths, even though it held nothing, empties the whole header, including the
    // type and meta that were valid: the reader keeps no partial result.
    doc.as_object().erase("async_paths");
    auto header = read(doc);
    EXPECT_TRUE(header.getType().empty());
    EXPECT_TRUE(header.getMetaDataHeader().empty());
    EXPECT_TRUE(header.getImpedancesHeaders().empty());

    doc = validHeader();
    // A key that is present but of the wrong kind, meta as an array instead of an object, counts
    // the same as a missing one.
    doc.as_object()["meta"] = boost::json::array();
    EXPECT_TRUE(read(doc).getType().empty());
}

TEST(LiveDataHeaderEisJson, ImpedanceElements) {
    auto doc = validHeader();
    // Non-object impedance elements are not dropped: each becomes a default ImpedanceDataHeader,
    // so the list keeps its length of 2 and its indexes still match the document.
    doc.as_object()["impedances"] = boost::json::array{1, 2};
    auto header = read(doc);
    ASSERT_EQ(header.getImpedancesHeaders().size(), 2u);
    EXPECT_EQ(header.getImpedancesHeaders()[1], ImpedanceDataHeader());

    const auto impedance = [](const char* json) { return boost::json::value_to<ImpedanceDataHeader>(parse(json)); };
    // An empty impedance_name is treated like an absent one and the name is derived: "a:b" and "c"
    // give "a.b/c".
    EXPECT_EQ(impedance(R"({"paths": {"numerator": "a:b", "denominator": "c"}, "impedance_name": ""})")
                  .getImpedanceName(),
              "a.b/c");
    EXPECT_EQ(impedance(R"({"paths": {"numerator": "a:b", "denominator": "c"}, "impedance_name": "Z"})")
                  .getImpedanceName(),
              "Z");
    // A numeric denominator leaves both paths empty, not only the bad one, and no name is derived
    // from them.
    const auto numeric = impedance(R"({"paths": {"numerator": "a", "denominator": 1}})");
    EXPECT_TRUE(numeric.getNumeratorPath().empty());
    EXPECT_TRUE(numeric.getDenominatorPath().empty());
    EXPECT_TRUE(numeric.getImpedanceName().empty());
}

TEST(LiveDataHeaderEisJson, PathAndPotentiostatElements) {
    const auto path = [](const char* json) { return boost::json::value_to<PathDataHeader>(parse(json)); };
    // An object whose name is missing or not a string gets the name "unnamed".
    EXPECT_EQ(path("{}").getName(), "unnamed");
    EXPECT_EQ(path(R"({"name": 5})").getName(), "unnamed");
    // A document that is not an object reads as a default header, whose name is empty rather than
    // "unnamed".
    EXPECT_EQ(path("7").getName(), "");
    // An empty coefficient list gives the default UserPolynomial rather than a polynomial with no
    // coefficients.
    EXPECT_EQ(path(R"({"polynomial": []})").getPolynomial(), UserPolynomial());

    const auto pot = [](const char* json) { return boost::json::value_to<PotentiostatDataHeader>(parse(json)); };
    // When both keys are present, polynomial takes precedence over potentiostatic_polynomial: [5]
    // is used and [6] ignored.
    EXPECT_EQ(pot(R"({"polynomial": [5], "potentiostatic_polynomial": [6]})").getPolynomial().coefficients,
              std::vector<double>{5.0});
    EXPECT_EQ(pot(R"({"potentiostatic_polynomial": [6]})").getPolynomial().coefficients, std::vector<double>{6.0});
    EXPECT_EQ(pot("{}").getPolynomial(), UserPolynomial());
}

TEST(LiveDataHeaderEisJson, FailingElementThrowsItsCode) {
    auto doc = validHeader();
    // Unlike a wrong kind at the top level, a bad value inside an element that is being read
    // throws. A string among the coefficients throws not_number; below, a number in a units array
    // throws not_string.
    doc.at_pointer("/paths/0/polynomial") = boost::json::array{1, "x"};
    EXPECT_EQ(test::thrownCode([&] { (void)read(doc); }), make_error_code(JsonConversionError::not_number));

    doc = validHeader();
    doc.at_pointer("/potentiostats/0/units/0") = 3;
    EXPECT_EQ(test::thrownCode([&] { (void)read(doc); }), make_error_code(JsonConversionError::not_string));
}

TEST(LiveDataHeaderEisJson, MoveKeepsSourceInheritedPart) {
    auto source = read(validHeader());
    // The move takes the EIS-specific lists, but the source still holds its inherited
    // LiveDataHeader part: type "Impedance" and two meta columns remain after the move.
    LiveDataHeaderEis moved(std::move(source));
    EXPECT_EQ(moved.getImpedancesHeaders().size(), 1u);
    EXPECT_TRUE(source.getImpedancesHeaders().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.getType(), "Impedance");             // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.getMetaDataHeader().size(), 2u);     // NOLINT(bugprone-use-after-move)
    // Reading through a base reference checks that the moved-to object's inherited part also
    // carries the short type.
    const LiveDataHeader& base = moved;
    EXPECT_EQ(base.getShortType(), "EIS");
}

TEST(LiveDataHeaderEisJson, SurvivesHostileInput) {
    test::forEachMutation(validHeader(), [](const std::string& what, const boost::json::value& doc) {
        // SCOPED_TRACE attaches the description of the current mutation to any failure inside this
        // call.
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)read(doc); }));
    });
}

}  // namespace
}  // namespace quavel
