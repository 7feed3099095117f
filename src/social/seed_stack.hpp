#pragma once
// How a seed count is drawn on the pages: a small pile that grows with the count up to nine seeds,
// then stays a heap with the number beside it. The pages draw the rows they are given and decide
// nothing themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace quib::social {

struct SeedStack {
    std::string kind;                   // "none", "seeds" or "heap"
    std::vector<std::uint32_t> rows;    // seeds in each row, bottom row first
    std::uint64_t count = 0;
    std::optional<std::uint64_t> number;   // the count, shown beside a heap only
    std::string words;                  // the count in words

    bool operator==(const SeedStack&) const = default;
};

SeedStack seed_stack(std::uint64_t count);

// {"kind", "rows", "count", "number", "words"} in this order; "number" null unless a heap.
platform::Json seed_stack_json(const SeedStack& stack);

}  // namespace quib::social
