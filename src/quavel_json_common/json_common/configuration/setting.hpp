#pragma once

#include <cstdint>

namespace quavel {

// One device setting. The value, its update outcome and the JSON forms come with the settings records.
class Setting {
public:
    enum class Type : std::int32_t { UNINITIALIZED = 0, BOOL = 1, INT = 2, DOUBLE = 3, STRING = 4 };
};

}  // namespace quavel
