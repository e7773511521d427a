#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quavel {

// Parses text from the workstation: nesting depth at most 32, comments and trailing commas
// allowed, the literals NaN, Infinity and -Infinity read as doubles wherever a value may stand
// (never as keys, never joined to other tokens), invalid UTF-8 refused, every number correctly
// rounded. On failure ec is set and the result is null. All text from the workstation goes
// through here.
boost::json::value parseIncomingJson(std::string_view text, boost::system::error_code& ec);
// The same, with the values allocated from `storage`.
boost::json::value parseIncomingJson(std::string_view text, boost::system::error_code& ec,
                                     boost::json::storage_ptr storage);

// Parses JSON text with the library's standard options (no comments, no trailing commas, no
// literals, nesting depth at most 32, valid UTF-8 only), every number correctly rounded: for files
// from the workstation that hold standard JSON.
boost::json::value parseStandardJson(std::string_view text, boost::system::error_code& ec);

// Memory for the values of one incoming message at a time: a block kept from one message to the
// next, so that a small message costs no allocation; what does not fit comes from the heap and
// goes back when the message is done. Values made from it, and copies of them made without a
// storage of their own (which share it), are valid until release() or the next next().
class IncomingJsonScratch {
public:
    static constexpr std::size_t blockSize = 16 * 1024;

    IncomingJsonScratch();

    // Storage for the next message; the previous message's memory is given up.
    boost::json::storage_ptr next();
    // Gives up the current message's memory, the heap part back to the heap.
    void release() noexcept { resource_.reset(); }

private:
    std::unique_ptr<unsigned char[]> block_;
    std::optional<boost::json::monotonic_resource> resource_;
};

// Serialises a request; non-finite numbers are written as NaN, Infinity and -Infinity.
std::string serializeOutgoingJson(const boost::json::value& value);

// A text of serialised JSON that is not valid UTF-8: where it stands, as the path of keys and
// indices that leads to it ("resource_id", "meta_data.note", "stop_conditions[1].name"; a key
// that is itself invalid ends the path), and the text, each invalid sequence shown as U+FFFD; of
// a longer text, kShownTextBytes around its first invalid sequence.
struct InvalidUtf8Text {
    static constexpr std::size_t kShownTextBytes = 120;
    std::string where;
    std::string shown;
};
// The first such text of `json` as serializeOutgoingJson writes it; nothing when all are valid.
std::optional<InvalidUtf8Text> findInvalidUtf8Text(std::string_view json);

}  // namespace quavel
