#pragma once
// The members of a record that may come either as an object (looked up by key, other keys passed
// over, a key of the record given twice refused) or as an array in the record's field order.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/strict_json.hpp"

namespace quib::social {

// One slot per key of `keys`, in that order, nullptr where the value is missing. An array must hold
// from `least_items` to `keys.size()` values; any other kind of value is refused as not `record`.
support::Read<std::vector<const support::JsonValue*>> record_slots(const support::JsonValue& value,
                                                                   std::initializer_list<std::string_view> keys,
                                                                   std::size_t least_items, std::string_view record);

// Reads the member in `value` (when there is one) into `out` with `read`; a refusal names the member.
template <class T, class Reader>
std::optional<support::Refusal> read_member(const support::JsonValue* value, std::string_view key, T& out, Reader read) {
    if (!value) return std::nullopt;
    auto got = read(*value);
    if (!got) return support::in_member(key, got.error());
    out = std::move(*got);
    return std::nullopt;
}

// The same for a member the record cannot do without.
template <class T, class Reader>
std::optional<support::Refusal> read_required(const support::JsonValue* value, std::string_view key, T& out,
                                              Reader read) {
    if (!value) return support::refuse("missing " + std::string(key));
    return read_member(value, key, out, read);
}

}  // namespace quib::social
