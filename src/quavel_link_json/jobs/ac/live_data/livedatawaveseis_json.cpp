/*
 * Converts a JSON object into one fragment of impedance wave data: the "paths_waves" lists plus
 * the "offset" and "full_wave_size" counts.
 */
#include "quavel_link_json/jobs/ac/live_data/livedatawaveseis_json.hpp"

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/json_conversion_error.hpp"

#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

namespace quavel {

namespace {

// Only an absent or non-number field falls back to 0. A number such as -1 or 2.5 passes the check,
// then fails readInteger and throws.
std::uint64_t readCount(const boost::json::object& object, boost::json::string_view key) {
    const auto* field = object.if_contains(key);
    if (field == nullptr || !field->is_number()) {
        return 0;
    }
    std::uint64_t count = 0;
    if (auto ec = json_detail::readInteger(*field, count)) {
        throw boost::system::system_error(ec);
    }
    return count;
}

}  // namespace

LiveDataWavesEis tag_invoke(boost::json::value_to_tag<LiveDataWavesEis>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return {};
    }
    const auto* wavesValue = object->if_contains("paths_waves");
    if (wavesValue == nullptr || !wavesValue->is_array()) {
        return {};
    }
    LiveDataWavesEis::Lists waves;
    if (auto ec = json_detail::readInto(*wavesValue, waves)) {
        throw boost::system::system_error(ec);
    }
    // The counts are read only after the waves have converted, so a bad "paths_waves" throws
    // before either count is looked at.
    const std::uint64_t offset = readCount(*object, "offset");
    const std::uint64_t fullWaveSize = readCount(*object, "full_wave_size");
    return LiveDataWavesEis(std::move(waves), offset, fullWaveSize);
}

}  // namespace quavel
