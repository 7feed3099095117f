/*
 * Lays a record out as one slot per key, whichever of its two forms it came in, so the reader of
 * the fields need not know which it was.
 */
#include "social/record_slots.hpp"

#include <string>

namespace quib::social {

support::Read<std::vector<const support::JsonValue*>> record_slots(const support::JsonValue& value,
                                                                   std::initializer_list<std::string_view> keys,
                                                                   std::size_t least_items, std::string_view record) {
    if (value.is_object()) return support::record_members(value, keys);
    if (!value.is_array()) return support::wrong_type(record, value);
    const std::size_t most = keys.size();
    const std::size_t given = value.items.size();
    if (given < least_items || given > most)
        return support::refuse("expected " + std::string(record) + " of " + std::to_string(least_items) + " to " +
                               std::to_string(most) + " values, got " + std::to_string(given));
    std::vector<const support::JsonValue*> slots(most, nullptr);
    // With three keys and one item the slots are {item 0, null, null}. They point into value,
    // which must outlive them.
    for (std::size_t i = 0; i < given; ++i) slots[i] = &value.items[i];
    return slots;
}

}  // namespace quib::social
