#pragma once

// Serializable objects handed to Python as their most-derived class.

#include "dataset_references.hpp"

#include "datasets/dataset.hpp"
#include "measurement_files/measurement.hpp"
#include "measurement_files/quavel_file_info.hpp"
#include "measurement_files/xml_serializable.hpp"

#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

namespace quavel::python {

namespace py = pybind11;

// A DataSet's XmlSerializable part does not start at the object's address, so the holder of
// the class that takes the object must point at that class's own part: casting the base
// pointer as it is would give the Python object a holder with a misplaced pointer.
inline ObjectOf<QXml::XmlSerializable> serializableToPython(std::shared_ptr<QXml::XmlSerializable> object) {
    if (auto dataset = std::dynamic_pointer_cast<DataSet>(object)) {
        return ObjectOf<QXml::XmlSerializable>(py::cast(std::move(dataset)));
    }
    if (auto measurement = std::dynamic_pointer_cast<QXml::Measurement>(object)) {
        return ObjectOf<QXml::XmlSerializable>(py::cast(std::move(measurement)));
    }
    if (auto fileInfo = std::dynamic_pointer_cast<QXml::QuavelFileInfo>(object)) {
        return ObjectOf<QXml::XmlSerializable>(py::cast(std::move(fileInfo)));
    }
    return ObjectOf<QXml::XmlSerializable>(py::cast(std::move(object)));
}

}  // namespace quavel::python
