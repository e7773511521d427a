#pragma once

// Memory can run out anywhere in reading or writing a file: in reading it, parsing it, building
// the objects or printing them. That fails the operation; nothing is thrown.

#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <new>
#include <stdexcept>
#include <string>

namespace quavel::QXml {

// Runs `f`, returning what it returns; a std::bad_alloc or std::length_error becomes
// OUT_OF_MEMORY, any other std::exception UNEXPECTED_EXCEPTION with its message.
template <class Result, class F>
Result guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>();
    } catch (const std::length_error&) {
        return ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>();
    } catch (const std::exception& e) {
        return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(std::string(e.what()));
    }
}

}  // namespace quavel::QXml
