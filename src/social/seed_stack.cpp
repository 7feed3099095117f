/*
 * Turns a seed count into the rows, number and words a page draws, and that into JSON. Up to nine,
 * the rows add up to the count; from ten on they are a fixed heap and the number carries the
 * count.
 */
#include "social/seed_stack.hpp"

namespace quib::social {

SeedStack seed_stack(std::uint64_t count) {
    SeedStack stack;
    stack.count = count;
    if (count == 0) {
        stack.kind = "none";
        stack.words = "No seeds yet";
        return stack;
    }
    stack.kind = "seeds";
    stack.words = count == 1 ? "1 seed" : std::to_string(count) + " seeds";
    if (count <= 3) {
        stack.rows = {static_cast<std::uint32_t>(count)};
    } else if (count <= 9) {
        // Halving rounds down, so an odd seed goes to the bottom: 7 gives top 3 and rows {4, 3}.
        const auto top = static_cast<std::uint32_t>(count / 2);
        stack.rows = {static_cast<std::uint32_t>(count) - top, top};   // the larger row at the bottom
    } else {
        stack.kind = "heap";
        stack.rows = {5, 4};
        stack.number = count;
    }
    return stack;
}

platform::Json seed_stack_json(const SeedStack& stack) {
    platform::Json out = platform::Json::object();
    out["kind"] = stack.kind;
    out["rows"] = platform::Json::array();
    for (const auto row : stack.rows) out["rows"].push_back(row);
    out["count"] = stack.count;
    out["number"] = stack.number ? platform::Json(*stack.number) : platform::Json(nullptr);
    out["words"] = stack.words;
    return out;
}

}  // namespace quib::social
