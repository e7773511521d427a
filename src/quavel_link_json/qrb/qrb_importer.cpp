/*
 * Turns a snapshot made of JSON metadata, a 0x00 byte and a binary payload into a dataset.
 * importFromFile reads a whole regular file into one buffer and passes it to importFromMemory,
 * which runs importSnapshot. Both public entry points turn bad_alloc into OUT_OF_MEMORY and any
 * other exception into UNEXPECTED_EXCEPTION, so callers get every failure as an error value.
 * importSnapshot checks the declared payload size, the protocol version, the header and the
 * sub_type, and then passes a JobResultHeader and the payload to datasetFromJobResult. The typed
 * variants cast the result and report a mismatch when the snapshot holds the other kind of
 * dataset.
 */
#include "quavel_link_json/qrb/qrb_importer.hpp"

#include "datasets/job_result_dataset.hpp"
#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/link_json_text.hpp"
#include "quavel_link_json/quavel_link.hpp"

#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quavel {

namespace {

using Result = Expected<std::shared_ptr<DataSet>>;

ErrorObject contentInvalid(std::string detail) {
    return ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(std::move(detail));
}

ErrorObject jsonMalformed(std::string detail) {
    return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>(std::move(detail));
}

// The message of a record reader that gave up on a value.
std::string readerMessage(const std::exception& e) {
    // A conversion failure from the JSON readers arrives as a system_error, and only its code's
    // message is kept.
    if (const auto* conversion = dynamic_cast<const boost::system::system_error*>(&e)) {
        return conversion->code().message();
    }
    return e.what();
}

// A count from the metadata: an exact non-negative whole number that fits 64 bits. Anything
// else is the snapshot's fault, reported with the reader's message and the key's path.
Expected<std::uint64_t> readCount(const boost::json::value& value, std::string_view key) {
    // Failures come back as, for example, "header.number_of_rows: <reader message>", so the
    // snapshot's faulty key is named.
    auto read = tryReadJson<std::uint64_t>(value);
    if (!read) {
        return contentInvalid(fmt::format("{}: {}", key, read.error().message()));
    }
    return *read;
}

// Both lookups return null both for a missing key and for a value of the wrong type, so a
// non-numeric "size" counts as absent rather than as an error.
const boost::json::object* objectMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* member = object.if_contains(key);
    return member != nullptr ? member->if_object() : nullptr;
}

const boost::json::value* numberMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* member = object.if_contains(key);
    return member != nullptr && member->is_number() ? member : nullptr;
}

// ignoreVersion lets a missing protocol version or one newer than the supported version pass, but
// a version that is present and unreadable is still rejected.
Result importSnapshot(std::span<const std::byte> data, bool ignoreVersion) {
    // The first 0x00 ends the metadata; later ones belong to the payload's doubles.
    const void* separator = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
    // Empty input is caught here, so memchr is never called on an empty span.
    if (separator == nullptr) {
        return contentInvalid("missing metadata/payload separator (0x00): not a valid 'With Header' (.qrb) file");
    }
    const auto metadataLength = static_cast<std::size_t>(static_cast<const std::byte*>(separator) - data.data());
    const std::string_view metadataText(reinterpret_cast<const char*>(data.data()), metadataLength);
    // The separator lies inside data, so metadataLength + 1 never goes past its end. For example,
    // 5 metadata bytes in a 30-byte file give a 24-byte payload, and a separator in the last byte
    // gives an empty payload.
    const std::span<const std::byte> payload = data.subspan(metadataLength + 1);

    boost::system::error_code parseError;
    const boost::json::value metadata = parseStandardJson(metadataText, parseError);
    if (parseError) {
        return jsonMalformed(parseError.message());
    }
    const boost::json::object* root = metadata.if_object();
    if (root == nullptr) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_OBJECT_EXPECTED>();
    }

    // The size check runs only when "size" is present and numeric. For example, a declared 800
    // against 792 payload bytes is rejected.
    if (const boost::json::value* size = numberMember(*root, "size")) {
        Expected<std::uint64_t> declared = readCount(*size, "size");
        if (!declared) {
            return declared.error();
        }
        if (declared.value() != payload.size()) {
            return contentInvalid(fmt::format("payload size {} does not match the declared size {}",
                                              payload.size(), declared.value()));
        }
    }

    // This default applies only when the snapshot has no version and ignoring is on; the payload
    // is then decoded as the supported version.
    std::uint64_t protocolVersion = QuavelLink::getSupportedProtocolVersion();
    const boost::json::object* workstation = objectMember(*root, "workstation_info");
    const boost::json::value* version = workstation != nullptr ? numberMember(*workstation, "protocol_version") : nullptr;
    if (!ignoreVersion) {
        if (workstation == nullptr) {
            return contentInvalid("missing workstation_info: cannot verify the protocol version");
        }
        if (version == nullptr) {
            return contentInvalid("missing workstation_info.protocol_version: cannot verify the protocol version");
        }
    }
    if (version != nullptr) {
        Expected<std::uint64_t> read = readCount(*version, "workstation_info.protocol_version");
        if (!read) {
            return read.error();
        }
        protocolVersion = read.value();
        // Older versions are accepted, and only a version above the supported one is rejected.
        if (!ignoreVersion && protocolVersion > QuavelLink::getSupportedProtocolVersion()) {
            return ErrorFactory::makeError<ErrorCodeEnum::PROTOCOL_VERSION_MISMATCH>();
        }
    }

    const boost::json::object* header = objectMember(*root, "header");
    if (header == nullptr) {
        return jsonMalformed("resource metadata 'header' is missing or not an object");
    }
    // Both 'header' and 'job_data_header' are required, while job_info and number_of_rows below
    // are optional.
    const boost::json::value* dataHeader = header->if_contains("job_data_header");
    if (dataHeader == nullptr || !dataHeader->is_object()) {
        return jsonMalformed("'job_data_header' is missing or not an object");
    }

    JobResultHeader result;
    // A job_info that is not an object is skipped without an error.
    if (const boost::json::value* jobInfo = header->if_contains("job_info"); jobInfo != nullptr && jobInfo->is_object()) {
        try {
            result.jobInfo = jobInfoFromJson(jobInfo->get_object());
        } catch (const std::bad_alloc&) {
            // Rethrowing bad_alloc lets the public entry point report OUT_OF_MEMORY instead of a
            // malformed-JSON error.
            throw;
        } catch (const std::exception& e) {
            return jsonMalformed("header.job_info: " + readerMessage(e));
        }
    }
    if (const boost::json::value* rows = numberMember(*header, "number_of_rows")) {
        Expected<std::uint64_t> read = readCount(*rows, "header.number_of_rows");
        if (!read) {
            return read.error();
        }
        result.numberOfRows = read.value();
    }

    const boost::json::value* subTypeValue = root->if_contains("sub_type");
    const boost::json::string* subType = subTypeValue != nullptr ? subTypeValue->if_string() : nullptr;
    if (subType == nullptr) {
        return contentInvalid("'sub_type' is missing or not a string");
    }
    // The comparison is exact and case-sensitive, and only these two sub_type values are accepted.
    const bool isDc = *subType == "DATASET_DC";
    if (!isDc && *subType != "DATASET_AC") {
        return contentInvalid(fmt::format("unsupported dataset sub_type '{}'", std::string_view(*subType)));
    }

    try {
        if (isDc) {
            result.dataHeader = boost::json::value_to<LiveDataHeader>(*dataHeader);
            // Any number_of_rows read above is dropped for DC snapshots.
            result.numberOfRows = 0;  // DC rows follow from the payload alone
        } else {
            result.dataHeader = boost::json::value_to<LiveDataHeaderEis>(*dataHeader);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return jsonMalformed("header.job_data_header: " + readerMessage(e));
    }
    // The protocol version passes through so that the payload is read in the layout of the version
    // that wrote it.
    return datasetFromJobResult(result, payload, protocolVersion);
}

// Any code not handled below is reported as a read error.
ErrorObject fileError(ErrorCodeEnum code, const std::string& path) {
    if (code == ErrorCodeEnum::FILE_NOT_FOUND) {
        return ErrorObject(code, "file not found: '{0}'", path);
    }
    if (code == ErrorCodeEnum::FILE_IS_EMPTY) {
        return ErrorObject(code, "file is empty: '{0}'", path);
    }
    if (code == ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED) {
        return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED>(path,
                                                                               "could not open the file for reading");
    }
    return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_READ>(path,
                                                                         "an error occurred while reading the file");
}

// Closes the descriptor on destruction when it is non-negative, so every early return below
// releases it; it cannot be copied, which prevents a double close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Reads exactly `size` bytes into `out`; false when the file ends early or a read fails.
bool readWhole(int fd, std::byte* out, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The size is taken before opening; if the file then shrinks, readWhole hits end of file and
// reports a read error, and if it grows, only the first size bytes are read.
Result importFile(const QrbImporter& importer, const std::filesystem::path& filename) {
    const std::string& path = filename.native();
    std::error_code statError;
    const std::uintmax_t size = std::filesystem::file_size(filename, statError);
    if (statError) {
        // Any failure to get the size, not only a missing file, is reported as file not found.
        return fileError(ErrorCodeEnum::FILE_NOT_FOUND, path);
    }
    if (size == 0) {
        return fileError(ErrorCodeEnum::FILE_IS_EMPTY, path);
    }
    // Non-blocking, so that a name swapped for a pipe after the size was taken cannot hang the
    // open; regular files read the same either way.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return fileError(ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED, path);
    }
    struct stat status {};
    // The fstat on the opened descriptor confirms a regular file, so a directory, pipe or device
    // swapped in after the size check is rejected.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return fileError(ErrorCodeEnum::FILE_COULD_NOT_BE_READ, path);
    }
    // One buffer of the file's size, read in place and imported from there: the payload is never
    // copied before the dataset takes its values.
    const auto bytes = static_cast<std::size_t>(size);
    // The buffer is uninitialised, and readWhole fills every byte before it is used.
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(bytes);
    if (!readWhole(file.get(), buffer.get(), bytes)) {
        return fileError(ErrorCodeEnum::FILE_COULD_NOT_BE_READ, path);
    }
    // The buffer is freed when this function returns, so the import must not keep a view into it.
    return importer.importFromMemory(std::span<const std::byte>(buffer.get(), bytes));
}

ErrorObject unexpected(const std::exception& e) {
    return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(std::string(e.what()));
}

// Passes an earlier error through unchanged; a dataset of the other type, such as a DC snapshot
// requested as EIS, gives the type-mismatch error.
template <class Typed>
Expected<std::shared_ptr<Typed>> asTyped(Result&& imported) {
    if (!imported) {
        return std::move(imported).error();
    }
    std::shared_ptr<Typed> typed = std::dynamic_pointer_cast<Typed>(std::move(imported).value());
    if (!typed) {
        return makeDatasetTypeMismatchError();
    }
    return typed;
}

}  // namespace

// Uses the same code as other content errors and differs only in its message.
ErrorObject makeDatasetTypeMismatchError() {
    return ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
        "imported dataset type does not match the requested type");
}

Result QrbImporter::importFromMemory(std::span<const std::byte> data) const {
    try {
        // The ignore setting is read on every call, so a change applies to the next import.
        return importSnapshot(data, getIgnoreProtocolVersionMismatch());
    } catch (const std::bad_alloc&) {
        return ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>();
    } catch (const std::exception& e) {
        return unexpected(e);
    }
}

Result QrbImporter::importFromFile(const std::filesystem::path& filename) const {
    try {
        return importFile(*this, filename);
    } catch (const std::bad_alloc&) {
        return ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>();
    } catch (const std::exception& e) {
        return unexpected(e);
    }
}

Expected<std::shared_ptr<DcDataset>> QrbImporter::importFromMemoryAsDcDataset(std::span<const std::byte> data) const {
    return asTyped<DcDataset>(importFromMemory(data));
}

Expected<std::shared_ptr<EisDataset>> QrbImporter::importFromMemoryAsEisDataset(std::span<const std::byte> data) const {
    return asTyped<EisDataset>(importFromMemory(data));
}

// File variants share importFromFile's error mapping, and then apply the same type check as the
// memory variants.
Expected<std::shared_ptr<DcDataset>> QrbImporter::importFromFileAsDcDataset(const std::filesystem::path& filename) const {
    return asTyped<DcDataset>(importFromFile(filename));
}

Expected<std::shared_ptr<EisDataset>> QrbImporter::importFromFileAsEisDataset(
    const std::filesystem::path& filename) const {
    return asTyped<EisDataset>(importFromFile(filename));
}

}  // namespace quavel
