#pragma once

// The "sections" element of a dataset: one "section" per measurement the dataset was combined
// from (or its own summary), each with its job information.

#include "datasets/dataset.hpp"
#include "measurement_files/deserialization_context.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel::QXml {

void writeSectionsElement(const DataSet& dataset, tinyxml2::XMLElement* datasetElement);
void writeSectionElement(tinyxml2::XMLElement* sectionsElement, const DatasetInfo& info);

// Empty on failure, with the reason in the context; an element without sections is no failure.
std::vector<DatasetInfo> readSections(const tinyxml2::XMLElement* sectionsElement, DeserializationContext& context);
// The sum of the sections' lengths; UINT64_MAX when it does not fit, which no text can back.
std::uint64_t totalRows(const std::vector<DatasetInfo>& sections) noexcept;

std::optional<std::string> readRequiredAttribute(const tinyxml2::XMLElement* section, DeserializationContext& context,
                                                 const char* name);

}  // namespace quavel::QXml
