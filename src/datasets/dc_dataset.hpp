#pragma once

// The result of a DC measurement: one track of doubles per column of the job's live-data header.
// Reference validity follows the policy in datasets/dataset.hpp.

#include "datasets/dataset.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel::QXml {
struct DeserializationContext;
}

namespace quavel {

class DcDataset : public DataSet {
public:
    // Shared, always empty; what lookups of unknown dimensions return.
    static const TrackRef EMPTY_TRACK;

    DcDataset();
    // Takes the tracks as they are, without checking their shape against the header.
    DcDataset(const LiveDataHeader& header, const JobInfo& jobInfo, Tracks tracks);
    DcDataset(const DcDataset&) = default;
    DcDataset(DcDataset&& other) noexcept;
    DcDataset& operator=(const DcDataset&) = default;
    DcDataset& operator=(DcDataset&& other) noexcept;
    ~DcDataset() override = default;

    // Column-major little-endian doubles, one block per header column; the row count follows from
    // the payload length, trailing bytes that do not fill a row are ignored.
    static DcDataset fromBinaryPayload(std::span<const std::byte> payload, const LiveDataHeader& header,
                                       const JobInfo& jobInfo);

    SharedRef<LiveDataHeader> getHeader() const { return shareMember(storage_, storage_->header); }
    SharedRef<Tracks> getTracks() const { return shareMember(storage_, storage_->data); }
    TrackRef getDcTrack(std::string_view dimension) const;
    // Dimension -> track, the first track of a dimension winning. Throws std::out_of_range
    // "invalid vector subscript" for a track without a column.
    std::map<std::string, TrackRef, std::less<>> getDcTracks() const;
    std::vector<std::string> getDcDimensions() const;

    std::uint64_t getRowCount() const override;
    DatasetInfo getInfo() const override;

    std::int64_t indexOf(const ColumnHeader& column) const;
    std::int64_t indexOfDimension(std::string_view dimension) const;
    std::int64_t indexOfUrn(std::string_view urn) const;

    // Appends the other dataset's rows after this one's: shared columns grow, columns on one side
    // only are padded with NaN, the other's track 0 is shifted by the last time plus the offset.
    // Both datasets are checked first; a dataset whose tracks do not match its header is refused
    // (false, with a line on stderr) and nothing changes.
    bool append(const DcDataset& toAppend, double timeOffset = 0.0);

    // Every track has one value per row and there is one track per column.
    bool hasValidShape() const;

    // The "dataset" element of a measurement file; a dataset whose tracks do not match its header
    // is refused (no element, the reason in the context).
    void serializeToXml(QXml::XmlSerializationContext& context) const override;
    // Empty after reporting the reason to the context.
    static std::shared_ptr<DcDataset> fromXml(const tinyxml2::XMLElement* element, QXml::DeserializationContext& context);

private:
    struct Storage {
        LiveDataHeader header;
        Tracks data;
    };

    // The storage, owned by this dataset alone from here on (copied first when shared).
    Storage& mutableStorage();

    std::shared_ptr<Storage> storage_;
};

}  // namespace quavel
