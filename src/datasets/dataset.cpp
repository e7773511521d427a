#include "datasets/dataset.hpp"

namespace quavel {

void DataSet::addIncludedDatasets(const DataSet& other) {
    // Both summaries are taken before anything changes, so appending a dataset to itself records
    // the same snapshot twice.
    std::vector<DatasetInfo> added;
    if (includedDatasets_.empty()) {
        added.push_back(getInfo());
    }
    if (other.includedDatasets_.empty()) {
        added.push_back(other.getInfo());
    } else {
        added.insert(added.end(), other.includedDatasets_.begin(), other.includedDatasets_.end());
    }
    includedDatasets_.insert(includedDatasets_.end(), std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
}

}  // namespace quavel
