/*
 * Reads live-data headers from JSON. The LiveDataHeader reader needs both measurement-type strings
 * and a columns object, or it returns a default header, and it passes columns to the
 * vector<ColumnHeader> reader. That reader zips parallel dimensions, units and optional urns
 * arrays into one ColumnHeader per index. Missing or wrongly typed containers give empty results,
 * while a non-string entry in those arrays throws system_error with not_string.
 */
#include "quavel_json_common/json_common/protocol/live_data_header.hpp"

#include "quavel_json_common/json_common/json_conversion_error.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace quavel {

namespace {

// Callers keep i below the array size; only a non-string element throws.
std::string textAt(const boost::json::array& array, std::size_t i) {
    const auto* s = array[i].if_string();
    if (s == nullptr) {
        throw boost::system::system_error(JsonConversionError::not_string);
    }
    return std::string(s->data(), s->size());
}

}  // namespace

std::vector<ColumnHeader> tag_invoke(boost::json::value_to_tag<std::vector<ColumnHeader>>,
                                     const boost::json::value& jv) {
    std::vector<ColumnHeader> columns;
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return columns;
    }
    const auto* dimensionsValue = object->if_contains("dimensions");
    const auto* unitsValue = object->if_contains("units");
    if (dimensionsValue == nullptr || unitsValue == nullptr || !unitsValue->is_array() ||
        !dimensionsValue->is_array()) {
        return columns;
    }
    const auto& dimensions = dimensionsValue->get_array();
    const auto& units = unitsValue->get_array();
    // urns is optional: when it is absent or not an array, every column gets an empty urn.
    const boost::json::array* urns = nullptr;
    if (const auto* urnsValue = object->if_contains("urns")) {
        urns = urnsValue->if_array();
    }
    // The count is the shortest array, so extra entries are dropped; e.g. 3 dimensions, 2 units
    // and 4 urns give 2 columns.
    std::size_t n = std::min(dimensions.size(), units.size());
    if (urns != nullptr) {
        n = std::min(n, urns->size());
    }
    columns.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A bad entry throws out of the loop, and the columns built so far are discarded with it.
        std::string dimension = textAt(dimensions, i);
        std::string unit = textAt(units, i);
        std::string urn = urns != nullptr ? textAt(*urns, i) : std::string();
        columns.emplace_back(std::move(dimension), std::move(unit), std::move(urn));
    }
    return columns;
}

LiveDataHeader tag_invoke(boost::json::value_to_tag<LiveDataHeader>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return {};
    }
    const auto* type = object->if_contains("measurement_type");
    const auto* shortType = object->if_contains("measurement_type_short");
    const auto* columns = object->if_contains("columns");
    if (type == nullptr || shortType == nullptr || columns == nullptr || !type->is_string() ||
        !shortType->is_string() || !columns->is_object()) {
        return {};
    }
    const auto& t = type->get_string();
    const auto& st = shortType->get_string();
    // A not_string thrown while reading columns propagates out of this reader, unlike the default
    // header returned for structural defects.
    return LiveDataHeader(std::string(t.data(), t.size()), std::string(st.data(), st.size()),
                          boost::json::value_to<std::vector<ColumnHeader>>(*columns));
}

}  // namespace quavel
