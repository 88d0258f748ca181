#pragma once

#include <cstring>

#include "json_core/json.h"

namespace velmarin::json::test {

// Equal in type as well as value: nlohmann's == takes 1 and 1u and 1.0 for
// the same number and 0.0 for -0.0. Doubles compare by their bits.
template <typename J>
bool typeExact(const J& a, const J& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case J::value_t::object: {
            const auto& x = a.template get_ref<const typename J::object_t&>();
            const auto& y = b.template get_ref<const typename J::object_t&>();
            if (x.size() != y.size()) return false;
            auto i = x.begin();
            auto k = y.begin();
            for (; i != x.end(); ++i, ++k)
                if (i->first != k->first || !typeExact(i->second, k->second)) return false;
            return true;
        }
        case J::value_t::array: {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (!typeExact(a[i], b[i])) return false;
            return true;
        }
        case J::value_t::number_float: {
            const double x = a.template get<double>();
            const double y = b.template get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default:
            return a == b;
    }
}

}  // namespace velmarin::json::test
