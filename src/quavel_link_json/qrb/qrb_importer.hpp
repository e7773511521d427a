#pragma once

// "With Header" snapshots (.qrb) of job results, as the workstation's resource browser offers
// them for download: the resource's JSON metadata, one byte 0x00, then the binary job result.
// Everything in a snapshot is untrusted: every failure, including values the record readers
// cannot convert and exhausted memory, comes back as an ErrorObject; nothing throws.

#include "datasets/dataset.hpp"
#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "quavel_json_common/json_common/expected.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace quavel {

// RESOURCE_CONTENT_INVALID: what a typed import returns for a snapshot of the other dataset kind.
ErrorObject makeDatasetTypeMismatchError();

class QrbImporter {
public:
    explicit QrbImporter(bool ignoreProtocolVersionMismatch = false) noexcept
        : ignoreProtocolVersionMismatch_(ignoreProtocolVersionMismatch) {}

    // When set, snapshots of newer protocol versions are imported too, and the workstation
    // information may be missing. Older versions are read with their own wave layout either way.
    void setIgnoreProtocolVersionMismatch(bool ignore) noexcept {
        ignoreProtocolVersionMismatch_.store(ignore, std::memory_order_relaxed);
    }
    bool getIgnoreProtocolVersionMismatch() const noexcept {
        return ignoreProtocolVersionMismatch_.load(std::memory_order_relaxed);
    }

    // The whole container. The payload is read in place: the view must stay valid for the call.
    Expected<std::shared_ptr<DataSet>> importFromMemory(std::span<const std::byte> data) const;
    // Reads the file whole, then imports its bytes as from memory.
    Expected<std::shared_ptr<DataSet>> importFromFile(const std::filesystem::path& filename) const;

    Expected<std::shared_ptr<DcDataset>> importFromMemoryAsDcDataset(std::span<const std::byte> data) const;
    Expected<std::shared_ptr<EisDataset>> importFromMemoryAsEisDataset(std::span<const std::byte> data) const;
    Expected<std::shared_ptr<DcDataset>> importFromFileAsDcDataset(const std::filesystem::path& filename) const;
    Expected<std::shared_ptr<EisDataset>> importFromFileAsEisDataset(const std::filesystem::path& filename) const;

private:
    // Atomic so that imports running on other threads (the bindings release the interpreter
    // lock) read a whole value while a script changes the setting.
    std::atomic<bool> ignoreProtocolVersionMismatch_;
};

}  // namespace quavel
