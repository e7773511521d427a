#pragma once

// DatasetType crosses as a Python enumeration whose member values are the booleans False (DC)
// and True (AC). Every unit that converts a DatasetType must include this header, so that all of
// them use this conversion.

#include "datasets/dataset.hpp"

#include <pybind11/pybind11.h>

namespace quavel::python {

// The Python class, once init_dataset has made it; an empty handle before.
pybind11::handle datasetTypeClass() noexcept;

}  // namespace quavel::python

namespace pybind11::detail {

template <>
struct type_caster<quavel::DatasetType> {
    PYBIND11_TYPE_CASTER(quavel::DatasetType, const_name("DatasetType"));

    bool load(handle src, bool convert) {
        const handle cls = quavel::python::datasetTypeClass();
        if (!cls || !isinstance(src, cls)) {
            return false;
        }
        type_caster<bool> flag;
        if (!flag.load(src.attr("value"), convert)) {
            pybind11_fail("native_enum internal consistency failure.");
        }
        value = static_cast<bool>(flag) ? quavel::DatasetType::AC : quavel::DatasetType::DC;
        return true;
    }

    static handle cast(quavel::DatasetType src, return_value_policy, handle) {
        const handle cls = quavel::python::datasetTypeClass();
        if (!cls) {
            throw cast_error("DatasetType is not registered");
        }
        // Any byte other than DC's reads as AC, like a stored bool would.
        return cls(bool_(src != quavel::DatasetType::DC)).release();
    }
};

}  // namespace pybind11::detail
