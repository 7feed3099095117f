#include "core/args.hpp"

namespace quib::core {
namespace {

using support::JsonValue;

// A required argument: the value's own read, with "it is missing" for a missing key.
template <class T, class Read>
ArgRead<T> required(const Args& args, std::string_view key, std::string_view command, Read read) {
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(argument_error(key, command, "it is missing"));
    auto got = read(**value);
    if (!got) return std::unexpected(argument_error(key, command, got.error()));
    return std::move(*got);
}

// An optional argument: missing and null are none.
template <class T, class Read>
ArgRead<std::optional<T>> optional(const Args& args, std::string_view key, std::string_view command, Read read) {
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->is_null()) return std::optional<T>{};
    auto got = read(**value);
    if (!got) return std::unexpected(argument_error(key, command, got.error()));
    return std::optional<T>{std::move(*got)};
}

// A string argument: a JSON string of at most `max_argument_text_bytes`.
support::Read<std::string> read_text(const JsonValue& value) {
    if (value.is_string() && value.text.size() > max_argument_text_bytes) return support::refuse("it is too long");
    return support::read_string(value);
}

support::Read<std::vector<std::string>> read_string_list(const JsonValue& value) {
    if (!value.is_array()) return support::wrong_type("a list of strings", value);
    std::vector<std::string> out;
    out.reserve(value.items.size());
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        const auto& item = value.items[i];
        if (item.is_string() && item.text.size() > max_argument_text_bytes)
            return support::refuse("at position " + std::to_string(i) + ", the text is too long");
        auto text = support::read_string(item);
        if (!text) return support::refuse("at position " + std::to_string(i) + ", " + text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

// The error for arguments whose text the strict reader refused. The fault is put on the member
// that holds it, so a broken comment text is reported as `text` even while `id` is being read;
// the parser's message is left out, since it quotes the text it last read.
std::string unreadable_arguments(const support::JsonFault& fault, std::string_view key, std::string_view command) {
    using Kind = support::JsonFault::Kind;
    if (fault.member && support::is_nameable_argument_key(*fault.member)) {
        switch (fault.kind) {
            case Kind::broken_text: return argument_error(*fault.member, command, "it is not valid text");
            case Kind::too_deep: return argument_error(*fault.member, command, "it is nested too deeply");
            case Kind::not_json: return argument_error(*fault.member, command, "it is not JSON");
        }
    }
    switch (fault.kind) {
        case Kind::broken_text: return argument_error(key, command, "the arguments are not valid text");
        case Kind::too_deep: return argument_error(key, command, "the arguments are nested too deeply");
        case Kind::not_json: break;
    }
    return argument_error(key, command, "the arguments are not JSON");
}

}  // namespace

ArgRead<std::optional<JsonValue>> arg_value(const Args& args, std::string_view key, std::string_view command) {
    if (args.is_raw_bytes())
        return std::unexpected(argument_error(key, command, "the call carried raw bytes, not named arguments"));
    // Each read takes the text afresh: a command reads at most a few keys of a small object.
    support::JsonFault fault;
    auto parsed = support::parse_strict_json(args.json_text(), &fault);
    if (!parsed) return std::unexpected(unreadable_arguments(fault, key, command));
    if (!parsed->is_object()) return std::unexpected(argument_error(key, command, "the arguments are not a JSON object"));
    auto found = support::record_members(*parsed, {key});
    if (!found) return std::unexpected(argument_error(key, command, found.error()));
    if (!(*found)[0]) return std::optional<JsonValue>{};
    for (auto& member : parsed->members) {
        if (member.key == key) return std::optional<JsonValue>{std::move(member.value)};
    }
    return std::optional<JsonValue>{};
}

ArgRead<std::string> arg_string(const Args& args, std::string_view key, std::string_view command) {
    return required<std::string>(args, key, command, read_text);
}

ArgRead<std::optional<std::string>> arg_opt_string(const Args& args, std::string_view key, std::string_view command) {
    return optional<std::string>(args, key, command, read_text);
}

ArgRead<bool> arg_bool(const Args& args, std::string_view key, std::string_view command) {
    return required<bool>(args, key, command, support::read_bool);
}

ArgRead<std::optional<bool>> arg_opt_bool(const Args& args, std::string_view key, std::string_view command) {
    return optional<bool>(args, key, command, support::read_bool);
}

ArgRead<std::optional<std::uint64_t>> arg_opt_count(const Args& args, std::string_view key, std::string_view command) {
    return optional<std::uint64_t>(args, key, command, support::read_u64);
}

ArgRead<std::optional<std::uint16_t>> arg_opt_port(const Args& args, std::string_view key, std::string_view command) {
    return optional<std::uint16_t>(args, key, command, support::read_port);
}

ArgRead<std::vector<std::string>> arg_string_list(const Args& args, std::string_view key, std::string_view command) {
    return required<std::vector<std::string>>(args, key, command, read_string_list);
}

}  // namespace quib::core
