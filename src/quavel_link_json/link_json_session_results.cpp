#include "quavel_link_json/link_json_session.hpp"

#include "datasets/dataset.hpp"
#include "datasets/job_result_dataset.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quavel {

namespace {

// Job identifiers are UUID texts; anything this short (empty, or the "void" of a made-up
// job-done message) names no job the workstation could have kept a result for.
constexpr std::size_t kShortestJobId = 5;

// The workstation lists every result it keeps, so the list grows with every job. Past this
// many entries, finding one result leaves megabytes of freed memory behind (the frame, its
// parsed form and the copies made on the I/O thread and the caller's), which glibc would keep
// in its arenas for good, one list larger each time.
constexpr std::size_t kLongResultList = 256;

// A downloaded result this large is freed in one piece once its dataset is built; below glibc's
// largest mmap threshold it may come from the arenas, which would keep it (and the dataset's
// freed memory after it) for good.
constexpr std::size_t kLargeResult = std::size_t{1} << 20;

void releaseFreedMemory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Finds the job's result in the workstation's list and builds its dataset; `listedCount` is the
// length of the list, `downloaded` the size of the result.
Expected<std::shared_ptr<DataSet>> findAndBuildJobResult(LinkJsonSession& session, AbstractMeasurementJob& job,
                                                         std::size_t& listedCount, std::size_t& downloaded) {
    try {
        const std::string jobId = job.getLastJobInfo().job_id;
        if (jobId.size() < kShortestJobId)
            return ErrorFactory::makeError<ErrorCodeEnum::ID_NOT_FOUND>("job", "job_id", jobId);
        if (job.getJobOptions().discard_result_data) {
            return ErrorObject(ErrorCodeEnum::RESULT_DATA_DISCARDED,
                               "job result data is not available because 'discard_result_data' was set");
        }

        std::vector<Resource> resources;
        try {
            Expected<std::vector<Resource>> listed = session.getAvailableResources(ResourceTypeEnum::JOB_RESULT);
            if (!listed) return listed.error();
            resources = std::move(listed.value());
            listedCount = resources.size();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Descriptions that do not convert are the device's fault, not a reason to throw.
            return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("resource list cannot be parsed");
        }
        auto found = std::find_if(resources.begin(), resources.end(),
                                  [&](const Resource& r) { return r.getJobId() == jobId; });
        if (found == resources.end())
            return ErrorFactory::makeError<ErrorCodeEnum::ID_NOT_FOUND>("job result resource", "job_id", jobId);
        Resource resource = std::move(*found);

        // The header decides before the download, so an unusable one costs no transfer.
        Expected<JobResultHeader> header = readJobResultHeader(resource.getHeader().get(), resource.getSubType());
        if (!header) return header.error();

        std::string content;
        const ErrorObject error = session.retrieveFullResource(resource, content, 0);
        downloaded = content.size();
        if (error) return error;
        // Only impedance payloads depend on the device's wave layout; DC ones cost no query.
        const std::uint64_t protocolVersion =
            resource.getSubType() == ResourceSubTypeEnum::DATASET_AC ? session.getWorkstationProtocolVersion() : 0;
        const std::span<const std::byte> payload(reinterpret_cast<const std::byte*>(content.data()), content.size());
        return datasetFromJobResult(header.value(), payload, protocolVersion);
    } catch (const std::bad_alloc&) {
        return ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>();
    } catch (const std::exception& e) {
        return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(std::string(e.what()));
    }
}

}  // namespace

Expected<std::shared_ptr<DataSet>> LinkJsonSession::getJobResultData(AbstractMeasurementJob& job) {
    std::size_t listedCount = 0;
    std::size_t downloaded = 0;
    Expected<std::shared_ptr<DataSet>> result = findAndBuildJobResult(*this, job, listedCount, downloaded);
    // Here every part of the list and the downloaded result are gone, on both threads: the I/O
    // thread handled the list before the download's frames, and handed the frame itself on.
    if (listedCount >= kLongResultList || downloaded >= kLargeResult) releaseFreedMemory();
    return result;
}

}  // namespace quavel
