#pragma once

// A downloaded job result as a dataset: the resource header is read first (so that an unusable
// header costs no download), then the payload is built into a DcDataset or an EisDataset.

#include "datasets/dataset.hpp"
#include "quavel_json_common/json_common/expected.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header_eis.hpp"
#include "quavel_json_common/json_common/resources/resource_info.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

namespace quavel {

struct JobResultHeader {
    JobInfo jobInfo;
    // LiveDataHeader for DATASET_DC results, LiveDataHeaderEis for DATASET_AC results.
    std::variant<LiveDataHeader, LiveDataHeaderEis> dataHeader;
    std::uint64_t numberOfRows = 0;  // impedance results only; 0 lets the builder derive it
};

// "number_of_rows" of a result header: 0 when absent, not a number, negative or not finite; a
// fraction is dropped. Never throws.
std::uint64_t jobResultRowCount(const boost::json::object& header);

// Reads "job_info", "job_data_header" and (for impedance results) "number_of_rows". Fails with
// JSON_MALFORMED for a header that is not an object, lacks either object member, cannot be read,
// or for a sub type that is neither DATASET_DC nor DATASET_AC. Never throws.
Expected<JobResultHeader> readJobResultHeader(const boost::json::value* header, ResourceSubTypeEnum subType);

// The dataset of a result payload (column-major little-endian doubles). The protocol version of
// the workstation that wrote it selects the wave layout (0 when unknown). Exhausted memory gives
// OUT_OF_MEMORY; nothing throws.
Expected<std::shared_ptr<DataSet>> datasetFromJobResult(const JobResultHeader& header,
                                                        std::span<const std::byte> payload,
                                                        std::uint64_t protocolVersion);

}  // namespace quavel
