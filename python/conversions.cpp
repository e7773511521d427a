/*
 * Converts library text and errors into Python strings that always decode, and copies Python
 * buffers into byte vectors. Error messages are repaired only when some part is invalid UTF-8.
 */
#include "conversions.hpp"

#include "measurement_files/utf8_text.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>

namespace quavel::python {

py::str readableText(std::string_view text) {
    // "replace" turns each invalid sequence into U+FFFD, so a null result means another failure,
    // raised as the pending Python error.
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::str readableMessage(const ErrorObject& error) {
    const auto valid = [](const ErrorParameter& parameter) {
        const auto* text = std::get_if<std::string>(&parameter);
        return text == nullptr || QXml::isValidUtf8(*text);
    };
    const auto& parameters = error.message_parameters;
    // Only string parameters are checked; other parameter kinds count as valid, so clean errors
    // are formatted without a copy.
    if (QXml::isValidUtf8(error.message) && std::all_of(parameters.begin(), parameters.end(), valid)) {
        return readableText(ErrorFormatters::defaultFormatter().format(error));
    }
    // Repairs a copy, leaving the caller's error untouched.
    ErrorObject readable = error;
    readable.message = QXml::repairedUtf8(readable.message);
    for (ErrorParameter& parameter : readable.message_parameters) {
        if (auto* text = std::get_if<std::string>(&parameter)) *text = QXml::repairedUtf8(*text);
    }
    // A precision can still cut a character short: the decoding repairs that as well.
    return readableText(ErrorFormatters::defaultFormatter().format(readable));
}

std::vector<std::uint8_t> bufferToByteVector(const py::buffer& buffer) {
    Py_buffer view{};
    if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        throw py::error_already_set();
    }
    // Releases the view on every exit after a successful acquisition, including the type error
    // below.
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    if (PyBuffer_IsContiguous(&view, 'A') == 0) {
        throw py::type_error("a contiguous buffer is required");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(view.len));
    // An empty buffer skips memcpy, whose pointers may then be null.
    if (view.len > 0) {
        std::memcpy(bytes.data(), view.buf, bytes.size());
    }
    return bytes;
}

}  // namespace quavel::python
