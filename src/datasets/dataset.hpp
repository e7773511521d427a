#pragma once

// What DC and impedance datasets share: the job information of the producing job, the summary
// record and the list of datasets that were combined into this one.
//
// Reference validity, for every dataset class and everything built on them (Python included):
// a dataset's column storage (header, tracks, waves) is an immutable snapshot behind a shared
// pointer. Everything handed out from it - tracks, wave lists, the header, and the helper objects
// of impedance datasets - is a shared pointer that shares ownership of the snapshot it was taken
// from. Append and copy-assignment are copy-on-write: they change a snapshot in place only when
// the dataset is its sole owner, otherwise they build a new one. So a handed-out object never
// dangles; it keeps showing the data as it was when it was obtained. Copies of a dataset share
// its snapshot until one of them changes. The job information and the included list are plain
// members of the dataset, valid for as long as the dataset object lives.

#include "measurement_files/xml_serializable.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quavel {

using Track = std::vector<double>;
using Tracks = std::vector<Track>;
using TrackWave = std::vector<Track>;  // the waves of one path, indexed by wave id

// Handles into a dataset's storage snapshot (see above).
template <class T>
using SharedRef = std::shared_ptr<const T>;
using TrackRef = SharedRef<Track>;
using TrackWaveRef = SharedRef<TrackWave>;

// A handle to `member` that keeps `owner` (the snapshot holding it) alive.
template <class T, class Owner>
SharedRef<T> shareMember(const std::shared_ptr<Owner>& owner, const T& member) noexcept {
    return SharedRef<T>(owner, &member);
}

// A handle to an object of static lifetime, owning nothing.
template <class T>
SharedRef<T> shareStatic(const T& object) noexcept {
    return SharedRef<T>(std::shared_ptr<void>(), &object);
}

enum class DatasetType : std::uint8_t { DC = 0, AC = 1 };

struct DatasetInfo {
    DatasetType type = DatasetType::DC;
    std::string job_type;
    std::string job_type_short;
    std::uint64_t num_rows = 0;
    double first_time_value = 0.0;  // NaN when the dataset has no time value
    JobInfo jobInfo;
};

class AbstractDataset {
public:
    virtual ~AbstractDataset() = default;
    virtual const JobInfo& getJobInfo() const = 0;
    virtual std::uint64_t getRowCount() const = 0;
    virtual DatasetInfo getInfo() const = 0;

protected:
    AbstractDataset() = default;
    AbstractDataset(const AbstractDataset&) = default;
    AbstractDataset(AbstractDataset&&) = default;
    AbstractDataset& operator=(const AbstractDataset&) = default;
    AbstractDataset& operator=(AbstractDataset&&) = default;
};

class DataSet : public AbstractDataset, public QXml::XmlSerializable {
public:
    explicit DataSet(const JobInfo& jobInfo) : jobInfo_(jobInfo) {}
    ~DataSet() override = default;

    const JobInfo& getJobInfo() const override { return jobInfo_; }

    // Empty for a dataset that was never combined; otherwise one summary per part, in order.
    std::vector<DatasetInfo>& getIncludedDatasets() noexcept { return includedDatasets_; }
    const std::vector<DatasetInfo>& getIncludedDatasets() const noexcept { return includedDatasets_; }

    // Records that `other` is about to be appended to this dataset: this dataset's own summary
    // first (when its list is empty), then the other's parts, or its summary when it has none.
    void addIncludedDatasets(const DataSet& other);

protected:
    DataSet() = default;
    DataSet(const DataSet&) = default;
    DataSet(DataSet&&) = default;
    DataSet& operator=(const DataSet&) = default;
    DataSet& operator=(DataSet&&) = default;

private:
    JobInfo jobInfo_;
    std::vector<DatasetInfo> includedDatasets_;
};

}  // namespace quavel
