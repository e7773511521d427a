/*
 * Turns a job result resource into a dataset in two steps. readJobResultHeader checks the JSON
 * header and picks the DC or impedance data header from the sub type. datasetFromJobResult then
 * builds the matching dataset from the binary payload with that header. Both turn exceptions into
 * errors: bad_alloc becomes OUT_OF_MEMORY, and any other std::exception becomes JSON_MALFORMED or
 * UNEXPECTED_EXCEPTION.
 */
#include "datasets/job_result_dataset.hpp"

#include "datasets/binary_payload.hpp"
#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <boost/json/value_to.hpp>

#include <exception>
#include <new>

namespace quavel {

std::uint64_t jobResultRowCount(const boost::json::object& header) {
    const boost::json::value* rows = header.if_contains("number_of_rows");
    if (rows == nullptr) {
        return 0;
    }
    // An unsigned value is taken as is. A signed one only counts when positive, so -5 gives 0.
    if (const auto* u = rows->if_uint64()) {
        return *u;
    }
    if (const auto* i = rows->if_int64()) {
        return *i > 0 ? static_cast<std::uint64_t>(*i) : 0;
    }
    // Doubles are converted by payload::sizeFromDouble.
    if (const auto* d = rows->if_double()) {
        return payload::sizeFromDouble(*d);
    }
    return 0;
}

Expected<JobResultHeader> readJobResultHeader(const boost::json::value* header, ResourceSubTypeEnum subType) {
    const boost::json::object* object = header != nullptr ? header->if_object() : nullptr;
    if (object == nullptr) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("result data header is not an object");
    }
    const boost::json::value* jobInfo = object->if_contains("job_info");
    const boost::json::value* dataHeader = object->if_contains("job_data_header");
    if (jobInfo == nullptr || !jobInfo->is_object() || dataHeader == nullptr || !dataHeader->is_object()) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("result data header cannot be parsed");
    }
    // Checked after the structure, so a malformed header is reported as such whatever the sub
    // type.
    if (subType != ResourceSubTypeEnum::DATASET_DC && subType != ResourceSubTypeEnum::DATASET_AC) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("unknown or mismatching dataset type");
    }
    try {
        // numberOfRows stays 0 for DC results.
        JobResultHeader result{jobInfoFromJson(*jobInfo), LiveDataHeader(), 0};
        if (subType == ResourceSubTypeEnum::DATASET_DC) {
            result.dataHeader = boost::json::value_to<LiveDataHeader>(*dataHeader);
        } else {
            result.dataHeader = boost::json::value_to<LiveDataHeaderEis>(*dataHeader);
            // Read from the outer header object, not from job_data_header.
            result.numberOfRows = jobResultRowCount(*object);
        }
        return result;
    } catch (const std::bad_alloc&) {
        return ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>();
    } catch (const std::exception&) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("result data header cannot be parsed");
    }
}

Expected<std::shared_ptr<DataSet>> datasetFromJobResult(const JobResultHeader& header,
                                                        std::span<const std::byte> payload,
                                                        std::uint64_t protocolVersion) {
    try {
        // The alternative chosen by readJobResultHeader decides the dataset kind. Only the
        // impedance builder takes the row count and the protocol version.
        if (const auto* dc = std::get_if<LiveDataHeader>(&header.dataHeader)) {
            return std::shared_ptr<DataSet>(
                std::make_shared<DcDataset>(DcDataset::fromBinaryPayload(payload, *dc, header.jobInfo)));
        }
        const auto& eis = std::get<LiveDataHeaderEis>(header.dataHeader);
        return std::shared_ptr<DataSet>(std::make_shared<EisDataset>(EisDataset::fromBinaryPayload(
            payload, eis, header.numberOfRows, header.jobInfo, protocolVersion)));
    } catch (const std::bad_alloc&) {
        return ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>();
    } catch (const std::exception& e) {
        return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(std::string(e.what()));
    }
}

}  // namespace quavel
