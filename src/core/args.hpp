#pragma once
// The readers of command arguments. A page passes one JSON object of named arguments per call, as
// text; each reader reads that text with the strict JSON reader and takes one key of it (a key given
// twice is refused). A failure is the argument error the page receives: one sentence that names the
// key and the command and says in the launcher's words what was wrong, e.g.
//   "The argument lines of quib_log is not valid: expected a whole number from 0 to
//    18446744073709551615, got a negative number."
// An argument error never repeats what the page sent, nor the JSON parser's own message (which
// quotes the text it last read): a token or key pasted by the user must not come back in a toast.
// Arguments whose text is broken are answered naming the argument that holds the fault, whichever
// key the command was reading. A call that carried raw bytes instead of an object fails every keyed
// read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/call_args.hpp"
#include "support/argument_error.hpp"
#include "support/strict_json.hpp"

namespace quib::core {

using Args = platform::CallArgs;

template <class T>
using ArgRead = std::expected<T, std::string>;

// Longest text a string argument may hold, in bytes: far beyond anything a page sends (tokens,
// keys, addresses, ids, a comment of 1000 characters; a pasted key of a megabyte still goes to the
// engine as it is). A value beyond it is refused as too long.
inline constexpr std::size_t max_argument_text_bytes = 4 * 1024 * 1024;

// "The argument {key} of {command} is not valid: {reason}." `reason` is the launcher's own phrase,
// never text the page sent.
using support::argument_error;

// The value of `key`: none when the key is missing, an error sentence for a raw byte payload,
// arguments that are not one JSON object, or the key given twice.
ArgRead<std::optional<support::JsonValue>> arg_value(const Args& args, std::string_view key, std::string_view command);

// string: a JSON string, taken unchanged. Missing, null or anything else fails.
ArgRead<std::string> arg_string(const Args& args, std::string_view key, std::string_view command);
// string?: a JSON string; missing or null is none.
ArgRead<std::optional<std::string>> arg_opt_string(const Args& args, std::string_view key, std::string_view command);
// bool: true or false. Missing, null or anything else fails.
ArgRead<bool> arg_bool(const Args& args, std::string_view key, std::string_view command);
// bool?: true or false; missing or null is none.
ArgRead<std::optional<bool>> arg_opt_bool(const Args& args, std::string_view key, std::string_view command);
// count?: a JSON integer from 0 to 2^64 - 1 (2.0 is not an integer); missing or null is none.
ArgRead<std::optional<std::uint64_t>> arg_opt_count(const Args& args, std::string_view key, std::string_view command);
// port?: a JSON integer from 0 to 65535; missing or null is none.
ArgRead<std::optional<std::uint16_t>> arg_opt_port(const Args& args, std::string_view key, std::string_view command);
// list of strings: a JSON array of strings. Missing, null or anything else fails.
ArgRead<std::vector<std::string>> arg_string_list(const Args& args, std::string_view key, std::string_view command);

namespace detail {
template <class Reader>
using record_type = std::remove_cvref_t<decltype(*std::declval<Reader&>()(std::declval<const support::JsonValue&>()))>;
}

// record: one value read by the record's own rules. `read` takes a `const support::JsonValue&` and
// gives a `support::Read<T>` or a `std::expected<T, std::string>`; its refusal becomes the reason.
// A missing key fails; null is handed to `read`, which refuses it naming what it expected.
template <class Reader>
ArgRead<detail::record_type<Reader>> arg_record(const Args& args, std::string_view key, std::string_view command,
                                                Reader&& read) {
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(argument_error(key, command, "it is missing"));
    auto record = read(**value);
    if (!record.has_value()) return std::unexpected(argument_error(key, command, record.error()));
    return std::move(*record);
}

// record?: as `arg_record`, but a missing key or null is none.
template <class Reader>
ArgRead<std::optional<detail::record_type<Reader>>> arg_opt_record(const Args& args, std::string_view key,
                                                                   std::string_view command, Reader&& read) {
    using Record = detail::record_type<Reader>;
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->is_null()) return std::optional<Record>{};
    auto record = read(**value);
    if (!record.has_value()) return std::unexpected(argument_error(key, command, record.error()));
    return std::optional<Record>{std::move(*record)};
}

// list of records: a JSON array whose every element is read by `read`, in order.
template <class Reader>
ArgRead<std::vector<detail::record_type<Reader>>> arg_records(const Args& args, std::string_view key,
                                                               std::string_view command, Reader&& read) {
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(argument_error(key, command, "it is missing"));
    const support::JsonValue& list = **value;
    if (!list.is_array()) return std::unexpected(argument_error(key, command, support::wrong_type("a list", list).reason));
    std::vector<detail::record_type<Reader>> out;
    out.reserve(list.items.size());
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        auto record = read(list.items[i]);
        if (!record.has_value())
            return std::unexpected(argument_error(key, command, "at position " + std::to_string(i) + ", " + record.error()));
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace quib::core
