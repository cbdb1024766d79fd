// Whether two JSON values are the same to the last detail: types (an unsigned 5 is not a signed 5,
// an integer 0 not a -0.0), the bits of every double, member order and every byte of text.
// nlohmann's == ignores the first two.
#pragma once

#include <cstring>
#include <vector>

#include "shell/json.h"

namespace quillora::testing {

inline bool json_identical(const Json& a, const Json& b) {
    // Iterative, so values nested as deep as the readers allow are compared without recursion.
    std::vector<std::pair<const Json*, const Json*>> work{{&a, &b}};
    while (!work.empty()) {
        const auto [x, y] = work.back();
        work.pop_back();
        if (x->type() != y->type()) return false;
        switch (x->type()) {
            case Json::value_t::number_float: {
                const double u = x->get<double>(), v = y->get<double>();
                if (std::memcmp(&u, &v, sizeof u) != 0) return false;
                break;
            }
            case Json::value_t::array:
                if (x->size() != y->size()) return false;
                for (std::size_t i = 0; i < x->size(); ++i) work.emplace_back(&(*x)[i], &(*y)[i]);
                break;
            case Json::value_t::object: {
                if (x->size() != y->size()) return false;
                auto i = x->items().begin();
                auto j = y->items().begin();
                for (; i != x->items().end(); ++i, ++j) {
                    if (i.key() != j.key()) return false;
                    work.emplace_back(&i.value(), &j.value());
                }
                break;
            }
            default:
                if (*x != *y) return false;
        }
    }
    return true;
}

}  // namespace quillora::testing
