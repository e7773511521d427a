/*
 * Converts a JSON object into one impedance live-data row for boost::json::value_to. All six
 * members are looked up and checked first. A missing or non-array key therefore returns the
 * default row before any conversion runs. Only then is each member converted, and a conversion
 * error becomes an exception.
 */
#include "quavel_link_json/jobs/ac/live_data/livedataroweis_json.hpp"

#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

#include <array>

namespace quavel {

namespace {

// Value-initialises the result and turns any error code from readInto into a
// boost::system::system_error, so a caller never gets a half-read value back.
template <class T>
T readOrThrow(const boost::json::value& jv) {
    T out{};
    if (auto ec = json_detail::readInto(jv, out)) {
        throw boost::system::system_error(ec);
    }
    return out;
}

}  // namespace

LiveDataRowEis tag_invoke(boost::json::value_to_tag<LiveDataRowEis>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return {};
    }
    static constexpr std::array<const char*, 6> kKeys{"impedances", "paths",         "paths_waves",
                                                      "async_paths", "potentiostats", "meta"};
    std::array<const boost::json::value*, 6> members{};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        members[i] = object->if_contains(kKeys[i]);
        if (members[i] == nullptr || !members[i]->is_array()) {
            return {};
        }
    }
    using Lists = LiveDataRowEis::Lists;
    // The indexes follow kKeys, and the members are passed to the constructor in that same order.
    // "meta" is read as a flat list of numbers rather than as Lists.
    auto impedances = readOrThrow<Lists>(*members[0]);
    auto paths = readOrThrow<Lists>(*members[1]);
    auto pathsWaves = readOrThrow<Lists>(*members[2]);
    auto asyncPaths = readOrThrow<Lists>(*members[3]);
    auto potentiostats = readOrThrow<Lists>(*members[4]);
    auto meta = readOrThrow<std::vector<double>>(*members[5]);
    return LiveDataRowEis(std::move(impedances), std::move(paths), std::move(pathsWaves), std::move(asyncPaths),
                          std::move(potentiostats), std::move(meta));
}

}  // namespace quavel
