#include "quavel_json_common/json_common/job_parameters/calibration_types.hpp"

namespace quavel {

std::string calibrationTypeToString(CalibrationTypesEnum type) {
    if (type == CalibrationTypesEnum::DC) {
        return "dc";
    }
    const char* name = enumName(type);
    if (name == nullptr) {
        return "dc";
    }
    // Every other text is the enumerator name in lower case (ASCII only: no locale involved).
    std::string text(name);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace quavel
