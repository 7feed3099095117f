#pragma once
// The one strict JSON reader every file and argument reader of the launcher goes through.
//
// `parse_strict_json` reads exactly one JSON value with only white space around it. Unlike an
// ordinary parse it keeps every member of an object in the order given, also a key given twice, so
// that each record reader can decide for itself: a key of the record given twice refuses the record,
// an id given twice in a map keeps its last value. Numbers keep their kind (whole or not) and their
// written form, so "2.0" is never taken for a count and 2^64 never wraps.
//
// This header is also built by the fuzzing build, which uses an older compiler (C++20, no
// <expected>); the small `Read` result below stands in for std::expected here.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quib::support {

// Why a read was refused; converts to any `Read<T>`.
struct Refusal {
    std::string reason;
};

inline Refusal refuse(std::string reason) { return Refusal{std::move(reason)}; }

// A value or the reason it could not be read (a short phrase without a full stop, for example
// "expected true or false, got null").
template <class T>
class [[nodiscard]] Read {
public:
    Read(T value) : value_(std::move(value)) {}
    Read(Refusal refusal) : error_(std::move(refusal.reason)) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

struct JsonMember;

// One parsed JSON value.
struct JsonValue {
    enum class Kind { null, boolean, whole, negative, number, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t whole = 0;      // Kind::whole: an integer from 0 to 2^64 - 1
    std::int64_t negative = 0;    // Kind::negative: an integer below 0 that fits 64 bits
    double number = 0;            // Kind::number: a fraction, an exponent or an integer too large
    std::string text;             // Kind::string: the text; Kind::number: the number as written
    std::vector<JsonValue> items;      // Kind::array
    std::vector<JsonMember> members;   // Kind::object, in the order given, repeats kept

    bool is_null() const { return kind == Kind::null; }
    bool is_object() const { return kind == Kind::object; }
    bool is_array() const { return kind == Kind::array; }
    bool is_string() const { return kind == Kind::string; }
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Deeper nesting than this is refused, so no reader (or destructor) recurses without bound.
inline constexpr std::size_t max_json_depth = 128;

// Exactly one JSON value, white space allowed before and after it and nothing else (no byte-order
// mark, no comments, no second value). Never throws.
Read<JsonValue> parse_strict_json(std::string_view text);

// What was wrong with a text that is not one JSON value, told without any of the text itself: the
// parser's own message quotes what it last read, which may be a secret the user pasted.
struct JsonFault {
    enum class Kind {
        not_json,      // anything else: a stray character, text missing or left over, a NUL byte
        broken_text,   // a string that is not valid text (a lone UTF-16 surrogate, a bad escape or byte)
        too_deep,      // nested deeper than `max_json_depth`
    };
    Kind kind = Kind::not_json;
    // The key of the outermost object's member whose value holds the fault; none when the fault lies
    // outside every member's value (in a key, between members) or the text is not an object.
    std::optional<std::string> member;
};

// As above; on a refusal `*fault` (when given) says what was wrong and where.
Read<JsonValue> parse_strict_json(std::string_view text, JsonFault* fault);

// The value as an ordinary JSON value (objects sorted by key), for passing on what the launcher
// does not judge member by member (an engine answer, a manifest, the engine's settings): a key given
// twice keeps its last value, as an ordinary reader keeps it. Nesting deeper than `max_json_depth`
// is refused, so no writer that takes the result ever recurses deeper than the reader allows.
Read<nlohmann::json> plain_json(const JsonValue& value);

// The value of the last member named `key` of an object (where an ordinary reader keeps a key given
// twice), or nullptr when the object has none or `object` is not an object.
const JsonValue* last_member(const JsonValue& object, std::string_view key);

// How a value shows in a reason: "null", "true", "false", "a whole number", "a negative number",
// "a number with a fraction", "a string", "an array", "an object". Numbers and strings are told by
// their kind, never by their text: a reason may reach a page, and what a page sent may be a secret.
std::string describe(const JsonValue& value);

// "expected {expected}, got {describe(value)}"
Refusal wrong_type(std::string_view expected, const JsonValue& value);

Read<std::string> read_string(const JsonValue& value);
// A string, or null for none.
Read<std::optional<std::string>> read_opt_string(const JsonValue& value);
Read<bool> read_bool(const JsonValue& value);
// A whole number from 0 to 2^64 - 1; a negative number, one written with a fraction or an exponent
// and one beyond 64 bits are refused.
Read<std::uint64_t> read_u64(const JsonValue& value);
// A whole number from -2^63 to 2^63 - 1; one written with a fraction or an exponent is refused.
Read<std::int64_t> read_i64(const JsonValue& value);
// A whole number from 0 to 65535.
Read<std::uint16_t> read_port(const JsonValue& value);
// Any JSON number, whole numbers converted to the nearest 64-bit float.
Read<double> read_f64(const JsonValue& value);
// The value itself when it is an object; `expected` names it in the refusal.
Read<const JsonValue*> read_object(const JsonValue& value, std::string_view expected);

// The members of a record object, looked up by the record's own keys: one entry per key of
// `keys`, in that order, nullptr where the key is missing. A key of `keys` given twice is refused
// ("duplicate key {key}"); every other member is passed over, repeated or not.
Read<std::vector<const JsonValue*>> record_members(const JsonValue& object,
                                                   std::initializer_list<std::string_view> keys);

// "in {key}, {reason}": the refusal of a member's value, naming the member.
Refusal in_member(std::string_view key, const std::string& reason);

}  // namespace quib::support
