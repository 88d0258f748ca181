#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "toolkit/json/value.h"

namespace velmarin::models::test {

inline jsonkit::Value json(std::string_view text) {
    auto v = jsonkit::parse(text);
    if (!v) {
        ADD_FAILURE() << "bad test JSON: " << text;
        return jsonkit::Value();
    }
    return *v;
}

inline std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

}  // namespace velmarin::models::test
