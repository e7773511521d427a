/*
 * Manages device resources over the session. Each operation builds a path of the form "/<type
 * name>/<operation>" from the resource type's enumerator name and sends blocking requests through
 * sendRequest. Every operation here that waits for a reply first refuses calls made from an I/O
 * callback. Uploads are split into base64 chunks of at most DATA_CHUNK_SIZE_LIMIT bytes, and
 * retrieveResource pages through a range using offset and limit. retrieveFullResource instead asks
 * for one binary frame, which reaches a download sink that the session holds under downloadMutex,
 * bounded by its own download time-out.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "measurement_files/utf8_text.hpp"
#include "quavel_json_common/json_common/base64.hpp"
#include "quavel_json_common/json_common/enum_names.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <boost/json/value_to.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <system_error>

namespace quavel {

namespace {

constexpr std::uint64_t kChunkLimit = Resource::DATA_CHUNK_SIZE_LIMIT;
// Stands for "no limit" wherever the caller passes 0.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// "/WAVE/list" and the like; empty for a value that has no enumerator name.
std::string resourcePath(ResourceTypeEnum type, std::string_view operation) {
    // A type without an enumerator name yields an empty path, which every caller checks before
    // sending anything.
    const char* name = enumName(type);
    if (name == nullptr) return {};
    std::string path = "/";
    path += name;
    path += operation;
    return path;
}

ErrorObject unknownTypeError() {
    return ErrorObject(ErrorCodeEnum::PARAMETER_FORMAT_INVALID, "parameter '{0}' has an invalid format", "type");
}

ErrorObject unexpected(std::string_view what) {
    return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(std::string(what));
}

ErrorObject contentInvalid(std::string_view why) {
    return ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(std::string(why));
}

// Turns a saved errno value into readable text; it is taken from errno right after the failing
// call.
std::string errnoText(int error) {
    return std::generic_category().message(error);
}

// Returns null when the key is missing or its value is not a string.
const boost::json::string* stringMember(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? &value->get_string() : nullptr;
}

}  // namespace

// Every failure, including a call from an I/O callback, returns a default Resource carrying no
// error detail. Callers can tell only through isValid().
Resource LinkJsonSession::createResource(ResourceTypeEnum type, std::string_view name) {
    if (inIoCallback()) return Resource{};
    const std::string path = resourcePath(type, "/create");
    if (path.empty()) return Resource{};
    const boost::json::object reply = sendRequest(boost::json::object{{"do", path}, {"name", name}});
    if (!wasSuccessful(reply)) return Resource{};
    const auto* described = reply.if_contains("resource");
    if (!described || !described->is_object()) return Resource{};
    try {
        return Resource(boost::json::value_to<ResourceInfo>(*described));
    } catch (const std::exception&) {
        // A description with an unreadable "size" is no usable handle.
        return Resource{};
    }
}

Resource LinkJsonSession::createResourceFromFile(ResourceTypeEnum type, const std::filesystem::path& file,
                                                 std::string_view name) {
    if (inIoCallback()) return Resource{};
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "Error: Could not open file: %s\n", file.string().c_str());
        return Resource{};
    }
    std::string fileName;
    // Only when no name is given is one taken from the part after the last separator; for example
    // "C:\data\a.bin" gives "a.bin".
    if (name.empty()) {
        // Both separators count, whichever system wrote the path. The name travels as JSON text,
        // so a file name in another encoding has its invalid bytes shown as U+FFFD.
        const std::string text = file.string();
        const auto slash = text.find_last_of("/\\");
        fileName = QXml::repairedUtf8(slash == std::string::npos ? text : text.substr(slash + 1));
        name = fileName;
    }
    Resource resource = createResource(type, name);
    if (!resource.isValid()) return resource;

    // Failing to allocate the block returns an empty handle, even though the resource has already
    // been created on the device.
    std::vector<std::uint8_t> block;
    try {
        block.resize(UPLOAD_BLOCK_SIZE);
    } catch (const std::exception&) {
        return Resource{};
    }
    // read fills up to a whole block. The last partial block still has a positive gcount but
    // leaves the stream failed, so that block is uploaded and the loop then stops. A file whose
    // size is a multiple of the block size ends on a read with gcount 0.
    for (;;) {
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // A non-empty ErrorObject converts to true, so any failed append ends the upload with an
        // empty handle.
        if (appendToResource(resource, std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(got))))
            return Resource{};
        if (!in) break;
    }
    return resource;
}

ErrorObject LinkJsonSession::appendToResource(const Resource& resource, std::span<const std::uint8_t> bytes) {
    // Empty input succeeds without any request.
    if (bytes.empty()) return ErrorObject{};
    if (inIoCallback()) return callbackNotAllowedError();
    const std::string path = resourcePath(resource.getType(), "/append");
    if (path.empty()) return unknownTypeError();
    while (!bytes.empty()) {
        // With a chunk limit L, 2.5·L bytes are sent as chunks of L, L and 0.5·L bytes, each in
        // its own request. The loop stops at the first failed chunk; chunks already sent stay
        // appended.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kChunkLimit));
        boost::json::object request{{"do", path}, {"resource_id", resource.getId()}};
        request["data"] = base64Encode(bytes.first(chunk));
        const boost::json::object reply = sendRequest(request);
        if (!wasSuccessful(reply)) return errorFromReply(reply);
        bytes = bytes.subspan(chunk);
    }
    return ErrorObject{};
}

// A limit of 0 means "up to the end". Received bytes are appended to the caller's vector, which is
// never cleared here.
ErrorObject LinkJsonSession::retrieveResource(const Resource& resource, std::vector<std::uint8_t>& bytes,
                                              std::uint64_t limit, std::uint64_t offset) {
    if (inIoCallback()) return callbackNotAllowedError();
    const std::string path = resourcePath(resource.getType(), "/get");
    if (path.empty()) return unknownTypeError();
    if (limit == 0) limit = kNoLimit;
    std::uint64_t received = 0;
    // The first request asks for at most one chunk; later requests shrink it to whatever is still
    // missing.
    std::uint64_t chunk = std::min(limit, kChunkLimit);
    std::vector<std::uint8_t> decoded;
    for (;;) {
        // received < limit <= total - offset after the first reply, so offset + received cannot wrap.
        const boost::json::object reply = sendRequest(boost::json::object{
            {"do", path}, {"resource_id", resource.getId()}, {"offset", offset + received}, {"limit", chunk}});
        if (!wasSuccessful(reply)) return errorFromReply(reply);
        const boost::json::string* data = stringMember(reply, "data");
        const auto* total = reply.if_contains("resource_total_size");
        if (!data || !total || !total->is_number())
            return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("incomplete json object received");

        // decoded is reused for every chunk, so each reply's bytes are checked on their own before
        // they are appended.
        decoded.clear();
        try {
            if (!base64DecodeAppend(std::string_view(data->data(), data->size()), decoded))
                return contentInvalid("invalid base64 data");
        } catch (const std::exception& e) {
            return unexpected(e.what());
        }

        // Not caught: an unfit size is the caller's conversion error.
        const auto totalSize = boost::json::value_to<std::uint64_t>(*total);
        if (totalSize < offset) return unexpected("offset beyond resource size");
        // The limit shrinks to what exists after the offset. For example, total 100, offset 30 and
        // limit 0 give limit 70, so the loop ends after 70 bytes.
        limit = std::min(limit, totalSize - offset);
        // More than this request asked for, or than is left of the range, is no part of the
        // resource; none of it may reach the caller.
        if (decoded.size() > chunk || received > limit || decoded.size() > limit - received)
            return contentInvalid("resource chunk larger than requested");
        received += decoded.size();

        try {
            bytes.insert(bytes.end(), decoded.begin(), decoded.end());
        } catch (const std::exception& e) {
            return unexpected(e.what());
        }
        // Reaching the limit ends with success. This also covers an offset equal to the total
        // size: the limit becomes 0 and the first empty answer ends the loop.
        if (received >= limit) return ErrorObject{};
        // Asking again for the same offset would get the same empty answer for ever.
        if (decoded.empty()) return contentInvalid("resource chunk without data");
        // For example, with limit 70 and 40 bytes received, the next request asks for min(30, L)
        // bytes at offset + 40.
        chunk = std::min(limit - received, kChunkLimit);
    }
}

// A size of 0 is refreshed from the device first. If it is still 0, the content is cleared and no
// download is started.
ErrorObject LinkJsonSession::retrieveFullResource(Resource& resource, std::string& content, std::uint64_t maximumSize) {
    if (inIoCallback()) return callbackNotAllowedError();
    const std::string path = resourcePath(resource.getType(), "/download");
    if (path.empty()) return unknownTypeError();
    if (resource.getSize() == 0) {
        if (ErrorObject error = getUpdatedResourceInfo(resource)) return error;
    }
    const std::uint64_t size = resource.getSize();
    if (size == 0) {
        content.clear();
        return ErrorObject{};
    }
    const std::uint64_t maximum = maximumSize == 0 ? kNoLimit : maximumSize;
    // For example, a size of 1000 with maximumSize 500 is refused before any request is sent;
    // maximumSize 0 means no maximum.
    if (maximum < size) {
        return ErrorObject(ErrorCodeEnum::PARAMETER_VALUE_TOO_HIGH,
                           "parameter '{0}' is too high: '{1}' {2} '{3}' must be false", "limit",
                           static_cast<double>(size), ">", static_cast<double>(maximum));
    }

    // The sink runs on whichever thread completes the download, under downloadMutex; it writes
    // the caller's text before the promise is complete, and the caller reads it only after.
    auto done = std::make_shared<std::promise<std::optional<ErrorObject>>>();
    auto finished = done->get_future();
    auto sink = std::make_shared<DownloadSink::element_type>(
        [done, &content](std::string&& bytes, std::optional<ErrorObject> error) {
            if (error) {
                // Either outcome fulfils the promise exactly once: an error from the time-out or
                // transport, or success after the bytes are moved into content.
                done->set_value(std::move(error));
                return;
            }
            content = std::move(bytes);  // the frame itself, not a copy
            done->set_value(std::nullopt);
        });
    // Only one download sink can be installed per link, so a second concurrent download fails here
    // without sending a request.
    if (!installDownloadSink(sink)) {
        return unexpected("another resource download is still pending on this link");
    }
    // The frame gets storage of the resource's size at once rather than growing into it; any
    // way the download ends, the transport stops expecting it.
    struct ExpectedFrame {
        LinkJsonSession& session;
        ~ExpectedFrame() { session.expectBinaryMessage(0); }
    } expectedFrame{*this};
    // Tells the transport the exact frame size to expect, and ExpectedFrame's destructor resets it
    // to 0 on every exit path.
    expectBinaryMessage(size);
    std::weak_ptr<DownloadSink::element_type> started = sink;
    // Marks that the download time-out fired; the refusal handling below reads it to undo that
    // time-out's late-frame count.
    auto expired = std::make_shared<bool>(false);  // guarded by downloadMutex
    const TimeoutTicket downloadTicket = scheduleTimeout(clampTimeout(downloadTimeout.load()), [this, started, expired] {
        std::lock_guard lock(downloadMutex);
        // Only the download this time-out was started for; a later one has its own.
        const auto mine = started.lock();
        if (!mine || downloadSink != mine) return;
        downloadSink.reset();
        // Its frame may still come; it must not complete the next download.
        *expired = true;
        // Counts a frame that may still arrive and must be discarded rather than given to a later
        // download's sink.
        ++lateDownloadFrames;
        try {
            (*mine)(std::string(), ErrorFactory::makeError<ErrorCodeEnum::OPERATION_TIMED_OUT>());
        } catch (...) {
        }
    });
    // However the download ends, its time-out (and the sink it keeps) goes with it.
    struct TimeoutRelease {
        LinkJsonSession& session;
        TimeoutTicket ticket;
        ~TimeoutRelease() { session.cancelTimeout(ticket); }
    } releaseTimeout{*this, downloadTicket};

    // Three request time-outs, saturating rather than wrapping.
    const std::uint64_t base = clampTimeout(requestTimeout.load()).count();
    const auto replyTimeout = clampTimeout(base > kNoLimit / 3 ? kNoLimit : base * 3);
    // The reply is noted on the thread that reads the frames, before the frame that follows it.
    auto replied = std::make_shared<std::promise<boost::json::object>>();
    auto replyArrived = replied->get_future();
    sendRequest(
        boost::json::object{{"do", path}, {"resource_id", resource.getId()}},
        [this, started, replied](const boost::json::object& message) {
            if (wasSuccessful(message)) {
                std::lock_guard lock(downloadMutex);
                const auto mine = started.lock();
                if (mine && downloadSink == mine) downloadReplied = true;
            }
            replied->set_value(message);
        },
        static_cast<int>(replyTimeout.count()));
    // Blocks until the reply, its time-out or a send failure is delivered.
    const boost::json::object reply = replyArrived.get();
    if (!wasSuccessful(reply)) {
        ErrorObject error = errorFromReply(reply);
        // A reply that timed out may still come, and its frame with it; a refusal sends no frame.
        const bool mayStillCome = error.number == ErrorCodeEnum::OPERATION_TIMED_OUT;
        {
            std::lock_guard lock(downloadMutex);
            if (downloadSink == sink) {
                downloadSink.reset();
                if (mayStillCome) ++lateDownloadFrames;
            } else if (*expired && !mayStillCome && lateDownloadFrames > 0) {
                --lateDownloadFrames;
            }
        }
        return error;
    }
    // Drops this function's reference; any remaining reference is the session's own while the
    // download is pending.
    sink.reset();  // the session holds it while pending; a late frame finds it gone
    // Waits until the sink completes, either through the frame or through the download time-out.
    if (std::optional<ErrorObject> error = finished.get(); error && !error->isNone()) return *error;
    // A longer content is the resource grown since the handle was taken.
    if (content.size() < size) return contentInvalid("downloaded resource size invalid");
    return ErrorObject{};
}

// A size of 0 means no binary frame is expected; with no transport, the call does nothing.
void LinkJsonSession::expectBinaryMessage(std::uint64_t bytes) {
    std::lock_guard lock(transportMutex);
    if (transport) transport->expectedBinarySize.store(bytes);
}

ErrorObject LinkJsonSession::downloadResourceToFile(const Resource& resource, const std::filesystem::path& file) {
    if (inIoCallback()) return callbackNotAllowedError();
    try {
        Resource current = resource;
        (void)getUpdatedResourceInfo(current);  // a failed refresh keeps the old description
        if (!current.isValid())
            return ErrorFactory::makeError<ErrorCodeEnum::ID_NOT_FOUND>("resource", "resource_id", current.getId());

        const std::filesystem::path parent = file.parent_path();
        // Missing parent directories are created. A path with no parent component writes to the
        // current directory.
        if (!parent.empty()) {
            std::error_code ec;
            const bool exists = std::filesystem::exists(parent, ec);
            if (ec) return unexpected(ec.message());
            if (!exists) {
                std::filesystem::create_directories(parent, ec);
                if (ec) return unexpected(ec.message());
            }
        }

        const std::string narrow = file.string();
        std::FILE* out = std::fopen(narrow.c_str(), "wb");
        if (out == nullptr)
            return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED>(narrow, errnoText(errno));
        // The guard closes the file on every early return. The success path takes it back to check
        // fclose's own result.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(out, &std::fclose);

        std::vector<std::uint8_t> bytes;
        // Limit 0 and offset 0 fetch the whole resource through paged requests before anything is
        // written to the file.
        if (ErrorObject error = retrieveResource(current, bytes, 0, 0)) return error;
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_WRITTEN>(narrow, errnoText(errno));
        // release() hands the handle back so that it is closed exactly once, and a failed close
        // reports errno.
        if (std::fclose(guard.release()) != 0)
            return ErrorObject(ErrorCodeEnum::FILE_COULD_NOT_BE_CLOSED, "file '{0}' could not be closed: {1}", narrow,
                               errnoText(errno));
        return ErrorObject{};
    } catch (const std::exception& e) {
        return unexpected(e.what());
    }
}

ErrorObject LinkJsonSession::deleteResource(const Resource& resource) {
    if (inIoCallback()) return callbackNotAllowedError();
    const std::string path = resourcePath(resource.getType(), "/delete");
    if (path.empty()) return unknownTypeError();
    const boost::json::object reply = sendRequest(boost::json::object{{"do", path}, {"resource_id", resource.getId()}});
    // Success is judged by status alone; the reply carries no other data that is read.
    return wasSuccessful(reply) ? ErrorObject{} : errorFromReply(reply);
}

Expected<std::vector<Resource>> LinkJsonSession::getAvailableResources(ResourceTypeEnum type) {
    if (inIoCallback()) return callbackNotAllowedError();
    const std::string path = resourcePath(type, "/list");
    if (path.empty()) return unknownTypeError();
    const boost::json::object reply = sendRequest(boost::json::object{{"do", path}});
    if (!wasSuccessful(reply)) return errorFromReply(reply);
    std::vector<Resource> resources;
    const auto* listed = reply.if_contains("resources");
    // A successful reply without a "resources" array gives an empty list rather than an error.
    if (!listed || !listed->is_array()) return resources;
    auto infos = boost::json::value_to<std::vector<ResourceInfo>>(*listed);
    resources.reserve(infos.size());
    for (auto& info : infos) resources.emplace_back(std::move(info));
    return resources;
}

// The resource is updated only after the description converts and its id matches. Any failure
// leaves the caller's Resource unchanged.
ErrorObject LinkJsonSession::getUpdatedResourceInfo(Resource& resource) {
    if (inIoCallback()) return callbackNotAllowedError();
    const std::string path = resourcePath(resource.getType(), "/info");
    if (path.empty()) return unknownTypeError();
    const boost::json::object reply = sendRequest(boost::json::object{{"do", path}, {"resource_id", resource.getId()}});
    if (!wasSuccessful(reply)) return errorFromReply(reply);
    const auto* described = reply.if_contains("resource");
    if (!described || !described->is_object())
        return ErrorObject(ErrorCodeEnum::PROPERTY_OBJECT_MISSING, "property '{0}' missing or not an object", "resource");
    ResourceInfo info;
    try {
        info = boost::json::value_to<ResourceInfo>(*described);
    } catch (const std::exception&) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("resource");
    }
    // A description of a different resource is rejected, so a mismatched reply can never overwrite
    // the handle.
    if (info.resource_id != resource.getId()) return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("resource");
    resource.setInfo(std::move(info));
    return ErrorObject{};
}

}  // namespace quavel
