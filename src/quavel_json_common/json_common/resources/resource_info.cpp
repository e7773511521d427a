/*
 * Reads a ResourceInfo from a resource listing entry. Every member except "size" falls back to its
 * default when missing or mistyped. The header is kept as a shared JSON copy.
 */
#include "quavel_json_common/json_common/resources/resource_info.hpp"

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/json_fields.hpp"

#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

namespace quavel {

namespace {

// Returns fallback for a missing key, a non-string value or a name enumFromName does not know.
// value starts as fallback, so a failed lookup cannot leak another value.
template <class E>
E enumOr(const boost::json::object& object, boost::json::string_view key, E fallback) {
    if (const auto* field = object.if_contains(key); field != nullptr && field->is_string()) {
        const auto& s = field->get_string();
        E value = fallback;
        if (enumFromName(std::string_view(s.data(), s.size()), value)) {
            return value;
        }
    }
    return fallback;
}

}  // namespace

ResourceInfo tag_invoke(boost::json::value_to_tag<ResourceInfo>, const boost::json::value& jv) {
    ResourceInfo info;
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return info;
    }
    info.type = enumOr(*object, "type", ResourceTypeEnum::UNDEFINED);
    info.sub_type = enumOr(*object, "sub_type", ResourceSubTypeEnum::DEFAULT);
    info.created_by = enumOr(*object, "created_by", ResourceCreatorEnum::CLIENT);
    // A "size" that is not a number is ignored and stays 0. A number is read exactly, and, for
    // example, -1 or 1.5 throws.
    if (const auto* size = object->if_contains("size"); size != nullptr && size->is_number()) {
        if (auto ec = json_detail::readInteger(*size, info.size)) {
            throw boost::system::system_error(ec);
        }
    }
    // A JSON null is treated like an absent header, so getHeader stays empty. Any other value is
    // copied once and shared by copies of the info.
    if (const auto* header = object->if_contains("header"); header != nullptr && !header->is_null()) {
        info.header = std::make_shared<const boost::json::value>(*header);
    }
    info.resource_id = textOrEmpty(*object, "resource_id");
    info.job_id = textOrEmpty(*object, "job_id");
    info.name = textOrEmpty(*object, "name");
    info.created = textOrEmpty(*object, "created");
    info.updated = textOrEmpty(*object, "updated");
    return info;
}

}  // namespace quavel
