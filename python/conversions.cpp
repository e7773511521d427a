#include "conversions.hpp"

#include <cstring>

namespace quavel::python {

std::vector<std::uint8_t> bufferToByteVector(const py::buffer& buffer) {
    Py_buffer view{};
    if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        throw py::error_already_set();
    }
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    if (PyBuffer_IsContiguous(&view, 'A') == 0) {
        throw py::type_error("a contiguous buffer is required");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(view.len));
    if (view.len > 0) {
        std::memcpy(bytes.data(), view.buf, bytes.size());
    }
    return bytes;
}

}  // namespace quavel::python
