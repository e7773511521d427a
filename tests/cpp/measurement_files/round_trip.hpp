/*
 * Checks whether a dataset survives a save and read back. roundTripProblem writes a standalone
 * file with QXmlExporter, reads it back with QXmlImporter, and picks a comparison by the
 * original's dynamic type, DcDataset or EisDataset. Each differences overload compares the headers
 * first, then the row count, then the tracks, and returns a short label for the first part that
 * disagrees. The sameBits overloads nest from one Track to Tracks to lists of Tracks, so every
 * numeric comparison follows a single NaN rule. outsideTheFormat sorts out beforehand the datasets
 * a file cannot hold, partly by serializing them and matching the writer's error text.
 */
#pragma once

// Saves a dataset as a standalone file, reads it back and says what differs: empty when the
// datasets are equal (values bit for bit, NaN equal to NaN), else the first difference. An
// impedance dataset's file gives each column the urn of its owner (empty for the meta columns)
// instead of its own; that is what its columns are compared with.

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quavel::round_trip {

// Bit for bit, except that a NaN equals any NaN of its sign: text keeps no NaN payload.
inline bool sameBits(const Track& a, const Track& b) {
    // Tracks of different lengths count as different before any element is compared.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Two NaNs of the same sign pass whatever their payloads. Every other value goes through
        // memcmp, so 0.0 and -0.0 count as different even though == calls them equal.
        const bool bothNaN = std::isnan(a[i]) && std::isnan(b[i]) && std::signbit(a[i]) == std::signbit(b[i]);
        if (!bothNaN && std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

// Compares column by column, so the first track that differs fails the whole set.
inline bool sameBits(const Tracks& a, const Tracks& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i], b[i])) return false;
    }
    return true;
}

// Compares the wave lists, or any other list of track sets, one set at a time.
inline bool sameBits(const std::vector<Tracks>& a, const std::vector<Tracks>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i], b[i])) return false;
    }
    return true;
}

inline bool samePolynomial(const UserPolynomial& a, const UserPolynomial& b) {
    // Copies the coefficients into Tracks so polynomials get the same bitwise, NaN-tolerant
    // comparison as the data.
    return sameBits(Track(a.coefficients.begin(), a.coefficients.end()), Track(b.coefficients.begin(), b.coefficients.end()));
}

inline std::string differences(const DcDataset& a, const DcDataset& b) {
    // Both headers are dereferenced unchecked, so each dataset must carry one.
    const LiveDataHeader& x = *a.getHeader();
    const LiveDataHeader& y = *b.getHeader();
    // The checks run in a fixed order, and the first one that fails names the result. A dataset
    // whose columns and tracks both differ reports "columns".
    if (x.getType() != y.getType() || x.getShortType() != y.getShortType()) return "job types";
    // DC columns are compared whole, urn included, because a DC file keeps each column's own urn.
    if (x.getColumns() != y.getColumns()) return "columns";
    if (!sameBits(*a.getTracks(), *b.getTracks())) return "tracks";
    if (a.getRowCount() != b.getRowCount()) return "row count";
    return {};
}

// Same dimensions and units; the columns read back carry `urn`.
inline bool sameColumns(const std::vector<ColumnHeader>& written, const std::vector<ColumnHeader>& read,
                        const std::string& urn) {
    // The written columns' urns are ignored. Only their dimensions and units must match, and every
    // column read back must carry the owner's urn.
    if (written.size() != read.size()) return false;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i].getDimension() != read[i].getDimension() || written[i].getUnit() != read[i].getUnit() ||
            read[i].getUrn() != urn) {
            return false;
        }
    }
    return true;
}

inline std::string differences(const EisDataset& a, const EisDataset& b) {
    const LiveDataHeaderEis& x = *a.getHeader();
    const LiveDataHeaderEis& y = *b.getHeader();
    if (x.getType() != y.getType() || x.getShortType() != y.getShortType()) return "job types";
    // Meta columns have no owner, so they must read back with an empty urn. On a mismatch the
    // label lists dimension|unit|urn for both sides to show which one moved.
    if (!sameColumns(x.getMetaDataHeader(), y.getMetaDataHeader(), "")) {
        std::string d = "meta columns";
        for (const auto& c : x.getMetaDataHeader()) d += " [" + c.getDimension() + "|" + c.getUnit() + "|" + c.getUrn() + "]";
        d += " vs";
        for (const auto& c : y.getMetaDataHeader()) d += " [" + c.getDimension() + "|" + c.getUnit() + "|" + c.getUrn() + "]";
        return d;
    }
    const auto& zx = x.getImpedancesHeaders();
    const auto& zy = y.getImpedancesHeaders();
    if (zx.size() != zy.size()) return "impedance headers";
    for (std::size_t i = 0; i < zx.size(); ++i) {
        // An impedance's columns are owned by numerator + "/" + denominator. With paths "u:U" and
        // "u:I", each column must read back with urn "u:U/u:I".
        if (zx[i].getNumeratorPath() != zy[i].getNumeratorPath() ||
            zx[i].getDenominatorPath() != zy[i].getDenominatorPath() ||
            zx[i].getImpedanceName() != zy[i].getImpedanceName() ||
            !sameColumns(zx[i].getColumns(), zy[i].getColumns(),
                         zx[i].getNumeratorPath() + "/" + zx[i].getDenominatorPath())) {
            return "impedance headers";
        }
    }
    // Sync and async path lists share this check: same uri and name, columns reading back with the
    // path's uri, and a bitwise-equal polynomial.
    const auto samePaths = [](const std::vector<PathDataHeader>& p, const std::vector<PathDataHeader>& q) {
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i].getUri() != q[i].getUri() || p[i].getName() != q[i].getName() ||
                !sameColumns(p[i].getColumns(), q[i].getColumns(), p[i].getUri()) ||
                !samePolynomial(p[i].getPolynomial(), q[i].getPolynomial())) {
                return false;
            }
        }
        return true;
    };
    if (!samePaths(x.getPathsDataHeaders(), y.getPathsDataHeaders())) return "path headers";
    if (!samePaths(x.getAsyncPathsDataHeaders(), y.getAsyncPathsDataHeaders())) return "async path headers";
    // Potentiostats have no name, so only the uri, the columns under that uri and the polynomial
    // are compared.
    const auto& p = x.getPotentiostatsDataHeaders();
    const auto& q = y.getPotentiostatsDataHeaders();
    if (p.size() != q.size()) return "potentiostat headers";
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].getUri() != q[i].getUri() || !sameColumns(p[i].getColumns(), q[i].getColumns(), p[i].getUri()) ||
            !samePolynomial(p[i].getPolynomial(), q[i].getPolynomial())) {
            return "potentiostat headers";
        }
    }
    // The row count is compared before any track, so a length mismatch is reported as "row count"
    // rather than as a track difference.
    if (a.getRowCount() != b.getRowCount()) return "row count";
    // On a mismatch the label prints every meta track of both datasets, value by value.
    if (!sameBits(*a.getMetaTracks(), *b.getMetaTracks())) {
        std::string d = "meta tracks";
        for (const Track& t : *a.getMetaTracks()) {
            d += " [";
            for (double v : t) d += std::to_string(v) + ",";
            d += "]";
        }
        d += " vs";
        for (const Track& t : *b.getMetaTracks()) {
            d += " [";
            for (double v : t) d += std::to_string(v) + ",";
            d += "]";
        }
        return d;
    }
    if (!sameBits(*a.getImpedanceTracks(), *b.getImpedanceTracks())) return "impedance tracks";
    if (!sameBits(*a.getPathTracks(), *b.getPathTracks())) return "path tracks";
    if (!sameBits(*a.getAsyncPathTracks(), *b.getAsyncPathTracks())) return "async path tracks";
    if (!sameBits(*a.getPotentiostatTracks(), *b.getPotentiostatTracks())) return "potentiostat tracks";
    // Waves come last and are compared as one list of track sets per path.
    if (!sameBits(*a.getWaves(), *b.getWaves())) return "waves";
    return {};
}

// Why the file format has no place for the dataset, or empty: a dataset that fails the shape
// check, whose column owners share urns or whose polynomials have fewer than two coefficients, is
// refused by the writer; a DC dataset without
// columns and an impedance dataset with fewer than three meta columns are refused by the reader;
// a NUL, which XML cannot hold, refuses the save.
inline std::string outsideTheFormat(const QXml::XmlSerializable& dataset) {
    // Scans each column's dimension, unit and urn for an embedded NUL.
    const auto hasNul = [](const std::vector<ColumnHeader>& columns) {
        return std::any_of(columns.begin(), columns.end(), [](const ColumnHeader& c) {
            return c.getDimension().find('\0') != std::string::npos || c.getUnit().find('\0') != std::string::npos ||
                   c.getUrn().find('\0') != std::string::npos;
        });
    };
    // For a DC dataset the NUL test runs first, so a dataset that is both malformed and holds a
    // NUL reports the NUL.
    if (const auto* dc = dynamic_cast<const DcDataset*>(&dataset)) {
        if (hasNul(dc->getHeader()->getColumns())) return "NUL in a text";
        if (!dc->hasValidShape()) return "shape";
        if (dc->getHeader()->getColumns().empty()) return "no columns";
    }
    // `found ||` short-circuits, so once one header text holds a NUL the remaining ones are not
    // scanned.
    if (const auto* eis = dynamic_cast<const EisDataset*>(&dataset)) {
        const LiveDataHeaderEis& h = *eis->getHeader();
        const auto nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
        bool found = hasNul(h.getMetaDataHeader());
        for (const auto& z : h.getImpedancesHeaders()) {
            found = found || hasNul(z.getColumns()) || nul(z.getNumeratorPath()) || nul(z.getDenominatorPath()) ||
                    nul(z.getImpedanceName());
        }
        // Loops over the addresses of both path lists so that sync and async paths get the same
        // test.
        for (const auto* paths : {&h.getPathsDataHeaders(), &h.getAsyncPathsDataHeaders()}) {
            for (const auto& p : *paths) found = found || hasNul(p.getColumns()) || nul(p.getUri()) || nul(p.getName());
        }
        for (const auto& p : h.getPotentiostatsDataHeaders()) found = found || hasNul(p.getColumns()) || nul(p.getUri());
        if (found) return "NUL in a text";
        if (!eis->hasValidShape()) return "shape";
        if (eis->getHeader()->getMetaDataHeader().size() < 3) return "fewer than three meta columns";
        // Column owners that the file cannot tell apart: the writer refuses them.
        auto file = QXml::QXmlExporter().serialize(*eis);
        // A successful serialization leaves the text empty, so neither substring can match.
        const std::string why = file ? std::string() : ErrorFormatters::defaultFormatter().format(file.error());
        if (why.find("cannot be told apart") != std::string::npos) return "owners without distinct urns";
        if (why.find("fewer than two coefficients") != std::string::npos) return "short polynomial";
    }
    return {};
}

// Empty when `original` saves and reads back equal.
inline std::string roundTripProblem(const QXml::XmlSerializable& original) {
    // A failed save returns at once with the formatted error, so the reader is never run on a file
    // that was not written.
    auto file = QXml::QXmlExporter().serializeAsFileStandalone(original, "");
    if (!file) return "does not save: " + ErrorFormatters::defaultFormatter().format(file.error());
    auto read = QXml::QXmlImporter().importFromMemory(file.value());
    if (!read) return "does not read back: " + ErrorFormatters::defaultFormatter().format(read.error());
    // `again` is owned by `read` and stays valid only while `read` lives.
    const QXml::XmlSerializable* again = read.value().object.get();
    if (const auto* dc = dynamic_cast<const DcDataset*>(&original)) {
        const auto* other = dynamic_cast<const DcDataset*>(again);
        if (other == nullptr) return "reads back as another type";
        const std::string what = differences(*dc, *other);
        // Prefixes the label only when a difference exists, so a clean round trip returns the
        // empty string.
        return what.empty() ? what : "reads back with other " + what;
    }
    if (const auto* eis = dynamic_cast<const EisDataset*>(&original)) {
        const auto* other = dynamic_cast<const EisDataset*>(again);
        if (other == nullptr) return "reads back as another type";
        const std::string what = differences(*eis, *other);
        return what.empty() ? what : "reads back with other " + what;
    }
    // A type that is neither DC nor impedance saves and reads back, but its contents are not
    // compared.
    return {};
}

}  // namespace quavel::round_trip
