/*
 * Builds a Stamp from JSON text in stages: strict parse, object check, lookup of the known keys,
 * then a typed read of each member present. The first refusal ends the work and is returned in
 * place of the stamp, under the member's key when a value caused it.
 */
#include "core/stamp.hpp"

namespace quib::core {

using support::JsonValue;

support::Read<Stamp> parse_stamp(std::string_view text) {
    auto parsed = support::parse_strict_json(text);
    if (!parsed) return support::refuse(parsed.error());
    if (!parsed->is_object()) return support::wrong_type("struct Stamp", *parsed);
    // Members are fetched by position in this list, so "files" is m[4] and "bytes" m[5]; reorder
    // both together.
    auto members = support::record_members(*parsed, {"target", "python", "quib", "quibFrom", "files", "bytes"});
    if (!members) return support::refuse(members.error());
    const auto& m = *members;

    Stamp stamp;
    const auto text_member = [](const JsonValue* value, std::string_view key, std::string& out) -> std::optional<support::Refusal> {
        if (!value) return std::nullopt;
        auto read = support::read_string(*value);
        if (!read) return support::in_member(key, read.error());
        out = std::move(*read);
        return std::nullopt;
    };
    const auto count_member = [](const JsonValue* value, std::string_view key, std::uint64_t& out) -> std::optional<support::Refusal> {
        if (!value) return std::nullopt;
        auto read = support::read_u64(*value);
        if (!read) return support::in_member(key, read.error());
        out = *read;
        return std::nullopt;
    };
    if (auto r = text_member(m[0], "target", stamp.target)) return std::move(*r);
    if (auto r = text_member(m[1], "python", stamp.python)) return std::move(*r);
    if (auto r = text_member(m[2], "quib", stamp.quib)) return std::move(*r);
    // Read in place because text_member fills a plain string, while quibFrom is optional and stays
    // unset when the key is absent.
    if (m[3]) {
        auto read = support::read_opt_string(*m[3]);
        if (!read) return support::in_member("quibFrom", read.error());
        stamp.quibFrom = std::move(*read);
    }
    if (auto r = count_member(m[4], "files", stamp.files)) return std::move(*r);
    if (auto r = count_member(m[5], "bytes", stamp.bytes)) return std::move(*r);
    return stamp;
}

}  // namespace quib::core
