/*
 * Holds the typed header of an impedance measurement: three small element types and the
 * LiveDataHeaderEis that groups them in four lists. The element types are plain values with
 * defaulted equality. LiveDataHeaderEis keeps its meta columns in the inherited LiveDataHeader
 * column list rather than in a field of its own. The tag_invoke readers declared at the end build
 * all of these from JSON.
 */
#pragma once

// Impedance live-data header: the meta columns (inherited column list) plus one element per
// impedance, synchronous path, asynchronous path and potentiostat. All seven top-level keys are
// required (else the default header); a failing element throws boost::system::system_error.

#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <string>
#include <vector>

namespace quavel {

// One impedance: the numerator and denominator paths, the name made from them, and its columns.
// The two paths are either both set or both empty.
class ImpedanceDataHeader {
public:
    ImpedanceDataHeader() = default;
    // Takes the values as given; pairing the paths and deriving the name are left to the reader.
    ImpedanceDataHeader(std::string numeratorPath, std::string denominatorPath, std::string impedanceName,
                        std::vector<ColumnHeader> columns)
        : numeratorPath_(std::move(numeratorPath)),
          denominatorPath_(std::move(denominatorPath)),
          impedanceName_(std::move(impedanceName)),
          columns_(std::move(columns)) {}

    const std::string& getNumeratorPath() const noexcept { return numeratorPath_; }
    const std::string& getDenominatorPath() const noexcept { return denominatorPath_; }
    const std::string& getImpedanceName() const noexcept { return impedanceName_; }
    const std::vector<ColumnHeader>& getColumns() const noexcept { return columns_; }

    friend bool operator==(const ImpedanceDataHeader&, const ImpedanceDataHeader&) = default;

private:
    // Empty when the JSON had no "paths" object with two strings.
    std::string numeratorPath_;
    std::string denominatorPath_;
    // Derived from the configured name and the two paths.
    std::string impedanceName_;
    std::vector<ColumnHeader> columns_;
};

// One entry of either the synchronous or the asynchronous path list; both lists use this same
// type.
class PathDataHeader {
public:
    PathDataHeader() = default;
    PathDataHeader(std::string uri, std::string name, std::vector<ColumnHeader> columns, UserPolynomial polynomial)
        : uri_(std::move(uri)), name_(std::move(name)), columns_(std::move(columns)), polynomial_(std::move(polynomial)) {}

    const std::string& getUri() const noexcept { return uri_; }
    const std::string& getName() const noexcept { return name_; }
    const std::vector<ColumnHeader>& getColumns() const noexcept { return columns_; }
    const UserPolynomial& getPolynomial() const noexcept { return polynomial_; }

    friend bool operator==(const PathDataHeader&, const PathDataHeader&) = default;

private:
    std::string uri_;
    // "unnamed" when read from JSON without a string name. Empty only when built by hand or by
    // default.
    std::string name_;
    std::vector<ColumnHeader> columns_;
    UserPolynomial polynomial_;
};

// Like PathDataHeader but without a name. Its polynomial may come from either of two JSON keys.
class PotentiostatDataHeader {
public:
    PotentiostatDataHeader() = default;
    PotentiostatDataHeader(std::string uri, std::vector<ColumnHeader> columns, UserPolynomial polynomial)
        : uri_(std::move(uri)), columns_(std::move(columns)), polynomial_(std::move(polynomial)) {}

    const std::string& getUri() const noexcept { return uri_; }
    const std::vector<ColumnHeader>& getColumns() const noexcept { return columns_; }
    const UserPolynomial& getPolynomial() const noexcept { return polynomial_; }

    friend bool operator==(const PotentiostatDataHeader&, const PotentiostatDataHeader&) = default;

private:
    std::string uri_;
    std::vector<ColumnHeader> columns_;
    UserPolynomial polynomial_;
};

// Adds the impedance, path, async path and potentiostat lists to the base header. The base type,
// short type and column list hold the measurement type texts and the meta columns.
class LiveDataHeaderEis : public LiveDataHeader {
public:
    LiveDataHeaderEis() = default;
    LiveDataHeaderEis(std::string type, std::string shortType, std::vector<ColumnHeader> meta,
                      std::vector<ImpedanceDataHeader> impedances, std::vector<PathDataHeader> paths,
                      std::vector<PathDataHeader> asyncPaths, std::vector<PotentiostatDataHeader> potentiostats)
        : LiveDataHeader(std::move(type), std::move(shortType), std::move(meta)),
          impedances_(std::move(impedances)),
          paths_(std::move(paths)),
          asyncPaths_(std::move(asyncPaths)),
          potentiostats_(std::move(potentiostats)) {}
    // Copies the base part and all four lists.
    LiveDataHeaderEis(const LiveDataHeaderEis&) = default;
    // The inherited part is copied, the four lists are moved.
    LiveDataHeaderEis(LiveDataHeaderEis&& other)
        : LiveDataHeader(static_cast<const LiveDataHeader&>(other)),
          impedances_(std::move(other.impedances_)),
          paths_(std::move(other.paths_)),
          asyncPaths_(std::move(other.asyncPaths_)),
          potentiostats_(std::move(other.potentiostats_)) {}
    LiveDataHeaderEis& operator=(const LiveDataHeaderEis&) = default;
    // Unlike the move constructor, this defaulted move also moves the base part, so a moved-from
    // object may lose its type texts and meta columns too.
    LiveDataHeaderEis& operator=(LiveDataHeaderEis&&) = default;
    ~LiveDataHeaderEis() override = default;

    // The meta columns are the base column list, so getNumberOfColumns counts meta columns only,
    // not those inside the four lists.
    const std::vector<ColumnHeader>& getMetaDataHeader() const noexcept { return getColumns(); }
    const std::vector<ImpedanceDataHeader>& getImpedancesHeaders() const noexcept { return impedances_; }
    const std::vector<PathDataHeader>& getPathsDataHeaders() const noexcept { return paths_; }
    const std::vector<PathDataHeader>& getAsyncPathsDataHeaders() const noexcept { return asyncPaths_; }
    const std::vector<PotentiostatDataHeader>& getPotentiostatsDataHeaders() const noexcept { return potentiostats_; }

private:
    // Order is kept from the JSON array. An empty list means the array was empty.
    std::vector<ImpedanceDataHeader> impedances_;
    std::vector<PathDataHeader> paths_;
    std::vector<PathDataHeader> asyncPaths_;
    std::vector<PotentiostatDataHeader> potentiostats_;
};

// Reads one impedance element. A non-object gives the default header; a bad column entry throws.
ImpedanceDataHeader tag_invoke(boost::json::value_to_tag<ImpedanceDataHeader>, const boost::json::value& jv);
// Used for both "paths" and "async_paths" entries.
PathDataHeader tag_invoke(boost::json::value_to_tag<PathDataHeader>, const boost::json::value& jv);
PotentiostatDataHeader tag_invoke(boost::json::value_to_tag<PotentiostatDataHeader>, const boost::json::value& jv);
// Returns the default header unless all seven keys exist with the right types.
LiveDataHeaderEis tag_invoke(boost::json::value_to_tag<LiveDataHeaderEis>, const boost::json::value& jv);

}  // namespace quavel
