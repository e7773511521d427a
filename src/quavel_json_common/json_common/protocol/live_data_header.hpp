#pragma once

// Column description of a measurement's live data (DC header; base of the impedance header).
// Lenient at the top level: a missing or mistyped key gives the default header. A non-string
// entry inside the used part of the column arrays throws boost::system::system_error (not_string).

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quavel {

class ColumnHeader {
public:
    ColumnHeader() = default;
    ColumnHeader(std::string dimension, std::string unit, std::string urn)
        : dimension_(std::move(dimension)), unit_(std::move(unit)), urn_(std::move(urn)) {}

    const std::string& getDimension() const noexcept { return dimension_; }
    const std::string& getUnit() const noexcept { return unit_; }
    const std::string& getUrn() const noexcept { return urn_; }

    friend bool operator==(const ColumnHeader&, const ColumnHeader&) = default;

private:
    std::string dimension_;
    std::string unit_;
    std::string urn_;
};

class LiveDataHeader {
public:
    LiveDataHeader() = default;
    LiveDataHeader(std::string type, std::string shortType, std::vector<ColumnHeader> columns)
        : type_(std::move(type)), shortType_(std::move(shortType)), columns_(std::move(columns)) {}
    LiveDataHeader(const LiveDataHeader&) = default;
    LiveDataHeader(LiveDataHeader&&) = default;
    LiveDataHeader& operator=(const LiveDataHeader&) = default;
    LiveDataHeader& operator=(LiveDataHeader&&) = default;
    virtual ~LiveDataHeader() = default;

    const std::string& getType() const noexcept { return type_; }
    const std::string& getShortType() const noexcept { return shortType_; }
    const std::vector<ColumnHeader>& getColumns() const noexcept { return columns_; }
    std::size_t getNumberOfColumns() const noexcept { return columns_.size(); }

private:
    std::string type_;
    std::string shortType_;
    std::vector<ColumnHeader> columns_;
};

// Column-list reader: parallel "dimensions", "units" and optional "urns" arrays; surplus entries
// of longer arrays are never looked at.
std::vector<ColumnHeader> tag_invoke(boost::json::value_to_tag<std::vector<ColumnHeader>>,
                                     const boost::json::value& jv);

LiveDataHeader tag_invoke(boost::json::value_to_tag<LiveDataHeader>, const boost::json::value& jv);

}  // namespace quavel
