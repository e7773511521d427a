#pragma once

// Hostile JSON for the readers of device messages: wrong kinds, huge numbers, deep nesting and huge
// arrays, applied in place of every member of a valid document (and with every member removed).

#include "quavel_json_common/json_common/json_conversion_error.hpp"

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quavel::test {

inline boost::json::value deeplyNested(bool arrays, int depth = 500) {
    boost::json::value v = 1;
    for (int i = 0; i < depth; ++i) {
        if (arrays) {
            boost::json::array a;
            a.push_back(std::move(v));
            v = std::move(a);
        } else {
            boost::json::object o;
            o["k"] = std::move(v);
            v = std::move(o);
        }
    }
    return v;
}

inline std::vector<std::pair<std::string, boost::json::value>> hostileValues() {
    std::vector<std::pair<std::string, boost::json::value>> values;
    values.emplace_back("null", nullptr);
    values.emplace_back("true", true);
    values.emplace_back("zero", 0);
    values.emplace_back("negative", -1);
    values.emplace_back("fraction", 1.5);
    values.emplace_back("huge double", 1e308);
    values.emplace_back("lowest double", std::numeric_limits<double>::lowest());
    values.emplace_back("max uint64", std::numeric_limits<std::uint64_t>::max());
    values.emplace_back("min int64", std::numeric_limits<std::int64_t>::min());
    values.emplace_back("empty string", "");
    values.emplace_back("string", "x:y");
    values.emplace_back("empty array", boost::json::array());
    values.emplace_back("empty object", boost::json::object());
    values.emplace_back("deep arrays", deeplyNested(true));
    values.emplace_back("deep objects", deeplyNested(false));
    boost::json::array numbers(100000, boost::json::value(2.5));
    values.emplace_back("huge number array", std::move(numbers));
    boost::json::array strings(20000, boost::json::value("s"));
    values.emplace_back("huge string array", std::move(strings));
    boost::json::array mixed{1, "a", nullptr, boost::json::array{1}, boost::json::object{{"a", 1}}};
    values.emplace_back("mixed array", std::move(mixed));
    return values;
}

// Calls `visit(description, document)` for the whole value replaced by each hostile value, and for
// every member of every object in `base` (descending into objects and into the first element of
// arrays) replaced by each hostile value or removed.
inline void forEachMutation(const boost::json::value& base,
                            const std::function<void(const std::string&, const boost::json::value&)>& visit) {
    const auto hostile = hostileValues();
    for (const auto& [name, value] : hostile) {
        visit("whole document = " + name, value);
    }
    // Paths as JSON pointers to every mutable place.
    std::vector<std::string> pointers;
    std::function<void(const boost::json::value&, const std::string&)> collect =
        [&](const boost::json::value& v, const std::string& at) {
            if (const auto* o = v.if_object()) {
                for (const auto& m : *o) {
                    std::string p = at + "/" + std::string(m.key());
                    pointers.push_back(p);
                    collect(m.value(), p);
                }
            } else if (const auto* a = v.if_array(); a != nullptr && !a->empty()) {
                pointers.push_back(at + "/0");
                collect((*a)[0], at + "/0");
            }
        };
    collect(base, "");
    for (const auto& pointer : pointers) {
        for (const auto& [name, value] : hostile) {
            boost::json::value doc = base;
            doc.at_pointer(pointer) = value;
            visit(pointer + " = " + name, doc);
        }
        const auto slash = pointer.rfind('/');
        boost::json::value doc = base;
        auto& parent = slash == 0 ? doc : doc.at_pointer(pointer.substr(0, slash));
        if (auto* o = parent.if_object()) {
            o->erase(pointer.substr(slash + 1));
            visit(pointer + " removed", doc);
        }
    }
}

// A reader survives a document when it returns, or throws the conversion error of our category.
template <class Read>
::testing::AssertionResult survives(Read&& read) {
    try {
        read();
        return ::testing::AssertionSuccess();
    } catch (const boost::system::system_error& e) {
        if (e.code().category() == jsonConversionCategory()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "foreign system_error: " << e.what();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "unexpected exception: " << e.what();
    } catch (...) {
        return ::testing::AssertionFailure() << "unexpected non-std exception";
    }
}

// The conversion error a read throws, or a default code when it returns.
template <class Read>
boost::system::error_code thrownCode(Read&& read) {
    try {
        read();
    } catch (const boost::system::system_error& e) {
        return e.code();
    }
    return {};
}

}  // namespace quavel::test
