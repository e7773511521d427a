/*
 * Turns the JSON header of an impedance measurement into LiveDataHeaderEis and its per-element
 * headers. The top-level reader checks its seven keys, then builds the meta column list and hands
 * each array to readElements, which runs the element reader for every entry. The element readers
 * share two helpers, stringMember and toText. Each element reader gets its column list by running
 * the ColumnHeader list conversion on the element object itself.
 */
#include "quavel_json_common/json_common/protocol/live_data_header_eis.hpp"

#include "datasets/impedance_name.hpp"
#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

namespace quavel {

namespace {

// Yields null both when the key is absent and when its value is not a string, so callers treat a
// mistyped member like a missing one.
const boost::json::string* stringMember(const boost::json::object& object, boost::json::string_view key) {
    const auto* field = object.if_contains(key);
    return field != nullptr ? field->if_string() : nullptr;
}

// Copies by pointer and length, so embedded NUL characters are kept.
std::string toText(const boost::json::string& s) { return std::string(s.data(), s.size()); }

// Precondition: jv is the array the caller already type-checked. Reading stops at the first
// failing element, so a bad third entry discards the two good ones before it.
template <class T>
std::vector<T> readElements(const boost::json::value& jv) {
    // Element readers run guarded: the first failing element's code is thrown for the whole header.
    std::vector<T> list;
    if (auto ec = json_detail::readInto(jv, list)) {
        throw boost::system::system_error(ec);
    }
    return list;
}

}  // namespace

// Reads one element of "impedances". Every member is optional, and the column list comes from the
// same object as the names.
ImpedanceDataHeader tag_invoke(boost::json::value_to_tag<ImpedanceDataHeader>, const boost::json::value& jv) {
    // An element that is not an object gives the default header rather than an error.
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return {};
    }
    std::string configuredName;
    if (const auto* name = stringMember(*object, "impedance_name")) {
        configuredName = toText(*name);
    }
    std::string numerator;
    std::string denominator;
    // Both path strings are taken or neither: a numerator without a string denominator leaves both
    // empty.
    if (const auto* paths = object->if_contains("paths"); paths != nullptr && paths->is_object()) {
        const auto* n = stringMember(paths->get_object(), "numerator");
        const auto* d = stringMember(paths->get_object(), "denominator");
        if (n != nullptr && d != nullptr) {
            numerator = toText(*n);
            denominator = toText(*d);
        }
    }
    // May throw not_string from a column entry, after the names were read and before the name is
    // made.
    auto columns = boost::json::value_to<std::vector<ColumnHeader>>(jv);
    // Must run before the next line, which moves numerator and denominator into the header.
    std::string name = makeImpedanceName(configuredName, numerator, denominator);
    return ImpedanceDataHeader(std::move(numerator), std::move(denominator), std::move(name), std::move(columns));
}

// Reads one synchronous or asynchronous path entry. A missing or non-string "name" becomes
// "unnamed", and a missing "uri" becomes empty.
PathDataHeader tag_invoke(boost::json::value_to_tag<PathDataHeader>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return {};
    }
    const auto* nameText = stringMember(*object, "name");
    std::string name = nameText != nullptr ? toText(*nameText) : std::string("unnamed");
    const auto* uriText = stringMember(*object, "uri");
    std::string uri = uriText != nullptr ? toText(*uriText) : std::string();
    auto columns = boost::json::value_to<std::vector<ColumnHeader>>(jv);
    UserPolynomial polynomial;
    // A "polynomial" of any JSON type goes to the UserPolynomial conversion. When the key is
    // absent, the default polynomial is kept.
    if (const auto* p = object->if_contains("polynomial")) {
        polynomial = boost::json::value_to<UserPolynomial>(*p);
    }
    return PathDataHeader(std::move(uri), std::move(name), std::move(columns), std::move(polynomial));
}

// Reads one potentiostat entry. Unlike a path it has no name, and its polynomial may sit under
// either of two keys.
PotentiostatDataHeader tag_invoke(boost::json::value_to_tag<PotentiostatDataHeader>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return {};
    }
    const auto* uriText = stringMember(*object, "uri");
    std::string uri = uriText != nullptr ? toText(*uriText) : std::string();
    // "polynomial" wins. "potentiostatic_polynomial" is looked at only when the first key is
    // absent, not when it has the wrong type.
    const auto* p = object->if_contains("polynomial");
    if (p == nullptr) {
        p = object->if_contains("potentiostatic_polynomial");
    }
    UserPolynomial polynomial;
    if (p != nullptr) {
        polynomial = boost::json::value_to<UserPolynomial>(*p);
    }
    auto columns = boost::json::value_to<std::vector<ColumnHeader>>(jv);
    return PotentiostatDataHeader(std::move(uri), std::move(columns), std::move(polynomial));
}

// Presence is checked for all seven keys before any type, and all types before any conversion. Any
// failure there returns the default header without throwing.
LiveDataHeaderEis tag_invoke(boost::json::value_to_tag<LiveDataHeaderEis>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return {};
    }
    const auto* type = object->if_contains("measurement_type");
    const auto* shortType = object->if_contains("measurement_type_short");
    const auto* meta = object->if_contains("meta");
    const auto* impedances = object->if_contains("impedances");
    const auto* paths = object->if_contains("paths");
    const auto* asyncPaths = object->if_contains("async_paths");
    const auto* potentiostats = object->if_contains("potentiostats");
    if (type == nullptr || shortType == nullptr || meta == nullptr || impedances == nullptr || paths == nullptr ||
        asyncPaths == nullptr || potentiostats == nullptr) {
        return {};
    }
    if (!type->is_string() || !shortType->is_string() || !meta->is_object() || !impedances->is_array() ||
        !paths->is_array() || !asyncPaths->is_array() || !potentiostats->is_array()) {
        return {};
    }
    std::string typeText = toText(type->get_string());
    std::string shortTypeText = toText(shortType->get_string());
    // The meta columns are read from the "meta" object's own parallel arrays and become the base
    // class's column list.
    auto metaColumns = boost::json::value_to<std::vector<ColumnHeader>>(*meta);
    // The lists are read in this order, so the first throw comes from the earliest failing list.
    auto impedanceHeaders = readElements<ImpedanceDataHeader>(*impedances);
    auto pathHeaders = readElements<PathDataHeader>(*paths);
    auto asyncPathHeaders = readElements<PathDataHeader>(*asyncPaths);
    auto potentiostatHeaders = readElements<PotentiostatDataHeader>(*potentiostats);
    return LiveDataHeaderEis(std::move(typeText), std::move(shortTypeText), std::move(metaColumns),
                             std::move(impedanceHeaders), std::move(pathHeaders), std::move(asyncPathHeaders),
                             std::move(potentiostatHeaders));
}

}  // namespace quavel
