#pragma once

#include "quavel_json_common/json_common/resources/resource_type.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quavel {

enum class ResourceSubTypeEnum : std::int32_t { DEFAULT = 0, QUAVEL_ISC = 1, QUAVEL_ISF = 2, DATASET_DC = 3, DATASET_AC = 4 };
BOOST_DESCRIBE_ENUM(ResourceSubTypeEnum, DEFAULT, QUAVEL_ISC, QUAVEL_ISF, DATASET_DC, DATASET_AC)

enum class ResourceCreatorEnum : std::int32_t { CLIENT = 0, JOB = 1 };
BOOST_DESCRIBE_ENUM(ResourceCreatorEnum, CLIENT, JOB)

// One file kept on the workstation, as the resource requests list it. Copies share the header.
struct ResourceInfo {
    std::string resource_id;
    ResourceTypeEnum type = ResourceTypeEnum::UNDEFINED;
    ResourceSubTypeEnum sub_type = ResourceSubTypeEnum::DEFAULT;
    ResourceCreatorEnum created_by = ResourceCreatorEnum::CLIENT;
    std::string job_id;
    std::string name;
    std::string created;
    std::string updated;
    std::uint64_t size = 0;
    std::shared_ptr<const boost::json::value> header;
};

// Lenient except for "size": a number that is no exact unsigned 64-bit value throws
// boost::system::system_error (not_exact).
ResourceInfo tag_invoke(boost::json::value_to_tag<ResourceInfo>, const boost::json::value& jv);

// The caller's handle of one resource; valid when it has an identifier.
class Resource {
public:
    // Largest number of content bytes per "append" and per "get" request.
    static constexpr std::uint64_t DATA_CHUNK_SIZE_LIMIT = 0x60000;

    Resource() = default;
    Resource(ResourceTypeEnum type, std::string_view resourceId) {
        info_.type = type;
        info_.resource_id.assign(resourceId.data(), resourceId.size());
    }
    explicit Resource(ResourceInfo info) : info_(std::move(info)) {}

    bool isValid() const noexcept { return !info_.resource_id.empty(); }

    const std::string& getId() const noexcept { return info_.resource_id; }
    ResourceTypeEnum getType() const noexcept { return info_.type; }
    ResourceSubTypeEnum getSubType() const noexcept { return info_.sub_type; }
    ResourceCreatorEnum getCreator() const noexcept { return info_.created_by; }
    const std::string& getJobId() const noexcept { return info_.job_id; }
    const std::string& getName() const noexcept { return info_.name; }
    const std::string& getCreationDate() const noexcept { return info_.created; }
    const std::string& getLastUpdatedDate() const noexcept { return info_.updated; }
    std::uint64_t getSize() const noexcept { return info_.size; }
    const std::shared_ptr<const boost::json::value>& getHeader() const noexcept { return info_.header; }

    const ResourceInfo& getInfo() const noexcept { return info_; }
    void setInfo(ResourceInfo info) { info_ = std::move(info); }

private:
    ResourceInfo info_;
};

}  // namespace quavel
