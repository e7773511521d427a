/*
 * Writes and reads the sections element of a dataset: one section per included dataset, or one
 * from the dataset's own info when there are none. Writing goes through setTextAttribute, g17Text
 * and the job-info writer, so a text that no file can hold throws UnstorableText out of these
 * functions. Reading checks every required attribute and number of each section and stops at the
 * first bad one. It reports the reason through the context and returns an empty vector.
 */
#include "measurement_files/xml_sections.hpp"

#include "measurement_files/xml_values.hpp"
#include "quavel_link_json/jobs/common/jobinfo_xml.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <charconv>
#include <system_error>

namespace quavel::QXml {

void writeSectionsElement(const DataSet& dataset, tinyxml2::XMLElement* datasetElement) {
    tinyxml2::XMLElement* sections = appendChild(datasetElement, "sections");
    const std::vector<DatasetInfo>& included = dataset.getIncludedDatasets();
    // A dataset combined from nothing still gets exactly one section, taken from its own info, so
    // the written element is never empty.
    if (included.empty()) {
        writeSectionElement(sections, dataset.getInfo());
        return;
    }
    for (const DatasetInfo& info : included) writeSectionElement(sections, info);
}

void writeSectionElement(tinyxml2::XMLElement* sectionsElement, const DatasetInfo& info) {
    tinyxml2::XMLElement* section = appendChild(sectionsElement, "section");
    section->SetAttribute("type", info.type == DatasetType::AC ? "AC" : "DC");
    setTextAttribute(section, "job-type-short", info.job_type_short);
    setTextAttribute(section, "job-type", info.job_type);
    // The length is plain decimal and time-start has 17 significant digits, so readSections gets
    // the same row count and start time back.
    section->SetAttribute("length", fmt::format("{}", info.num_rows).c_str());
    section->SetAttribute("time-start", g17Text(info.first_time_value).c_str());
    writeJobInfoElement(info.jobInfo, section);
}

std::uint64_t totalRows(const std::vector<DatasetInfo>& sections) noexcept {
    std::uint64_t total = 0;
    for (const DatasetInfo& info : sections) {
        // The test comes before the addition so the sum cannot wrap. With lengths UINT64_MAX-1 and
        // 5, the second test finds 5 above the remaining 1 and returns UINT64_MAX.
        if (info.num_rows > UINT64_MAX - total) return UINT64_MAX;
        total += info.num_rows;
    }
    return total;
}

std::optional<std::string> readRequiredAttribute(const tinyxml2::XMLElement* section, DeserializationContext& context,
                                                 const char* name) {
    const char* text = section->Attribute(name);
    if (text == nullptr) {
        context.reportError(fmt::format("<section> is missing its required '{}' attribute", name));
        return std::nullopt;
    }
    return std::string(text);
}

std::vector<DatasetInfo> readSections(const tinyxml2::XMLElement* sectionsElement, DeserializationContext& context) {
    std::vector<DatasetInfo> sections;
    for (const auto* section = sectionsElement->FirstChildElement("section"); section != nullptr;
         section = section->NextSiblingElement("section")) {
        // The entry is appended before validation; every failure below returns an empty vector, so
        // a partly filled entry never reaches the caller.
        DatasetInfo& info = sections.emplace_back();
        const auto type = readRequiredAttribute(section, context, "type");
        const auto jobTypeShort = readRequiredAttribute(section, context, "job-type-short");
        const auto jobType = readRequiredAttribute(section, context, "job-type");
        const auto length = readRequiredAttribute(section, context, "length");
        const auto timeStart = readRequiredAttribute(section, context, "time-start");
        // All five attributes are read before this test, so each missing one of the section is
        // reported, not only the first.
        if (!type || !jobTypeShort || !jobType || !length || !timeStart) return {};

        // Any type text other than AC, unknown ones included, reads as DC.
        info.type = *type == "AC" ? DatasetType::AC : DatasetType::DC;
        // from_chars takes no leading white space or plus sign and stops at the first non-digit.
        // So 12rows gives 12, while -3, an empty text and a value too large for num_rows's type
        // all fail.
        const auto rows = std::from_chars(length->data(), length->data() + length->size(), info.num_rows, 10);
        if (rows.ec != std::errc() || rows.ptr == length->data()) {
            context.reportError(fmt::format("<section> attribute 'length' is not a number: '{}'", *length));
            return {};
        }
        const auto time = std::from_chars(timeStart->data(), timeStart->data() + timeStart->size(),
                                          info.first_time_value, std::chars_format::general);
        if (time.ec != std::errc() || time.ptr == timeStart->data()) {
            context.reportError(fmt::format("<section> attribute 'time-start' is not a number: '{}'", *timeStart));
            return {};
        }
        const tinyxml2::XMLElement* jobInfo = section->FirstChildElement("job-info");
        if (jobInfo == nullptr) {
            context.reportError("<section> is missing its <job-info> element");
            return {};
        }
        // The texts are stored only once the section has passed every check.
        info.job_type_short = *jobTypeShort;
        info.job_type = *jobType;
        info.jobInfo = readJobInfoElement(jobInfo);
    }
    return sections;
}

}  // namespace quavel::QXml
