#pragma once

// Values and control crossing between Python and the library.

#include "quavel_json_common/json_common/expected.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quavel::python {

namespace py = pybind11;

// The value, or the ErrorObject, as one Python object.
template <class T>
py::object expectedToUnion(Expected<T>&& result) {
    if (result.has_value()) {
        return py::cast(std::move(result).value());
    }
    return py::cast(std::move(result).error());
}

// bytes on success, the ErrorObject otherwise.
inline py::object bytesOrError(const std::vector<std::uint8_t>& data, ErrorObject&& error) {
    if (error) {
        return py::cast(std::move(error));
    }
    return py::bytes(reinterpret_cast<const char*>(data.data()), static_cast<py::ssize_t>(data.size()));
}

// Error texts for display. Invalid UTF-8 (a file name from a foreign file system, for example)
// becomes U+FFFD, as Python's "replace" decoding and the measurement-file importer have it, so
// printing an error never fails and an error prints the same wherever it is shown. The message's
// format string and text parameters are repaired one by one before they are joined.
py::str readableText(std::string_view text);
py::str readableMessage(const ErrorObject& error);

// Copies a Python buffer. Only contiguous buffers are accepted: copying itemsize * count bytes
// from the first byte of a strided view would read the wrong bytes, or past the buffer.
std::vector<std::uint8_t> bufferToByteVector(const py::buffer& buffer);

// A Python callable held by the library. Copies and the last release take the interpreter
// lock, because the library drops callbacks on its own threads.
class PythonCallable {
public:
    PythonCallable() = default;
    explicit PythonCallable(py::object callable) : callable_(std::move(callable)) {}
    PythonCallable(const PythonCallable& other) {
        py::gil_scoped_acquire gil;
        callable_ = other.callable_;
    }
    PythonCallable(PythonCallable&&) noexcept = default;
    PythonCallable& operator=(const PythonCallable&) = delete;
    PythonCallable& operator=(PythonCallable&&) = delete;
    ~PythonCallable() {
        if (callable_) {
            py::gil_scoped_acquire gil;
            callable_ = py::object();
        }
    }

    // Calls from any thread. Nothing the callable does, nor a failed conversion of the
    // arguments, reaches the caller: the library's threads must keep running.
    template <class... Args>
    void operator()(Args&&... args) const noexcept {
        if (!callable_) {
            return;
        }
        try {
            py::gil_scoped_acquire gil;
            try {
                py::tuple arguments = py::make_tuple(std::forward<Args>(args)...);
                callable_(*arguments);
            } catch (py::error_already_set&) {
                // The error ends this call only; the thread state that would hold it ends too.
            } catch (...) {
            }
        } catch (...) {
        }
    }

    const py::object& object() const noexcept { return callable_; }

private:
    py::object callable_;
};

}  // namespace quavel::python
