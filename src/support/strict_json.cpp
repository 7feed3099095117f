/*
 * Turns JSON text into a tree of JsonValue and reads typed values out of it, with a refusal that
 * gives the reason wherever the input does not fit. Parsing feeds the events of nlohmann's SAX
 * parser to a builder that keeps the open containers on a stack, so the order of members, repeated
 * keys and the way a number was written survive. The finished tree can be converted to the
 * library's own value or handed to the small readers, which check a value's kind before they use
 * the field that belongs to it.
 */
#include "support/strict_json.hpp"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

namespace quib::support {
namespace {

using Json = nlohmann::json;

// A JSON integer: whole when it is 0 or more, negative otherwise.
JsonValue integer_value(Json::number_integer_t n) {
    JsonValue v;
    // The parser reports an integer written with a minus sign as signed, so "-0" arrives here as 0
    // and becomes whole, while "-5" becomes negative.
    if (n >= 0) {
        v.kind = JsonValue::Kind::whole;
        v.whole = static_cast<std::uint64_t>(n);
    } else {
        v.kind = JsonValue::Kind::negative;
        v.negative = n;
    }
    return v;
}

// Builds a `JsonValue` from the parser's events. The parser itself does not recurse, and the depth
// limit keeps every later walk over the value shallow.
class ValueBuilder {
public:
    bool null() { return add(JsonValue{}); }
    bool boolean(bool b) {
        JsonValue v;
        v.kind = JsonValue::Kind::boolean;
        v.boolean = b;
        return add(std::move(v));
    }
    bool number_integer(Json::number_integer_t n) { return add(integer_value(n)); }
    bool number_unsigned(Json::number_unsigned_t n) {
        JsonValue v;
        v.kind = JsonValue::Kind::whole;
        v.whole = n;
        return add(std::move(v));
    }
    // Fractions, exponents, and integers that do not fit 64 bits (the parser reads those as floats;
    // the written form keeps them recognisable in a refusal).
    bool number_float(Json::number_float_t n, const Json::string_t& written) {
        JsonValue v;
        v.kind = JsonValue::Kind::number;
        v.number = n;
        v.text = written;
        return add(std::move(v));
    }
    bool string(Json::string_t& s) {
        JsonValue v;
        v.kind = JsonValue::Kind::string;
        v.text = std::move(s);
        return add(std::move(v));
    }
    bool binary(Json::binary_t&) { return fail("binary data is not JSON", JsonFault::Kind::not_json); }
    bool start_object(std::size_t) { return open(JsonValue::Kind::object); }
    bool key(Json::string_t& k) {
        // With one container open the key belongs to the outermost object, so a fault anywhere
        // inside its value is told under this name. The copy must come before the move below,
        // which empties `k`.
        if (open_.size() == 1) member_ = k;   // a member of the outermost object starts
        keys_.push_back(std::move(k));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The lexer says "invalid string: ..." for every string it cannot read as text (a lone
        // surrogate, a bad escape, a control character, a byte that is not UTF-8, no closing quote).
        const std::string_view what = ex.what();
        // This rests on the wording of the library's message: were it to change, broken text would
        // be told as not_json.
        const auto kind = what.find("- invalid string: ") != std::string_view::npos ? JsonFault::Kind::broken_text
                                                                                   : JsonFault::Kind::not_json;
        return fail(plain_parser_message(what), kind);
    }

    // The root is set only when a value is complete with nothing open around it.
    bool done() const { return root_.has_value() && open_.empty(); }
    // Call it once, and only after done() has said true: it moves the root out without looking
    // whether there is one.
    JsonValue take() { return std::move(*root_); }
    const std::string& error() const { return error_; }
    const JsonFault& fault() const { return fault_; }

private:
    // Keeps the first fault only, with the outermost member being read at that moment. The false
    // it returns goes back through the event to the parser, which stops there.
    bool fail(std::string why, JsonFault::Kind kind) {
        if (error_.empty()) {
            error_ = std::move(why);
            fault_.kind = kind;
            fault_.member = member_;
        }
        return false;
    }

    // The parser's messages start with "[json.exception.parse_error.101] "; the reader's caller
    // only wants the part after it.
    static std::string plain_parser_message(std::string_view what) {
        if (!what.empty() && what.front() == '[') {
            if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        return std::string(what);
    }

    bool open(JsonValue::Kind kind) {
        // Counts the containers already open, so max_json_depth of them may nest and the next is
        // refused before it is pushed.
        if (open_.size() >= max_json_depth) return fail("the value is nested too deeply", JsonFault::Kind::too_deep);
        JsonValue v;
        v.kind = kind;
        open_.push_back(std::move(v));
        return true;
    }

    // Takes the finished container off the stack first, so that add() finds its parent on top. For
    // the outermost container the stack is then empty, and add() makes it the root.
    bool close() {
        JsonValue v = std::move(open_.back());
        open_.pop_back();
        return add(std::move(v));
    }

    // Puts a complete value where it belongs: the root, the next item of an open array, or the
    // member whose key was read last. In {"a":{"b":1}} the keys waiting are a and b when 1
    // arrives; 1 takes b, and the inner object takes a as it closes.
    bool add(JsonValue v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return true;
        }
        JsonValue& parent = open_.back();
        if (parent.kind == JsonValue::Kind::array) {
            parent.items.push_back(std::move(v));
        } else {
            // No search for an earlier member of the same name: repeated keys stay, in the order
            // written, and the functions that look members up decide what they mean.
            parent.members.push_back(JsonMember{std::move(keys_.back()), std::move(v)});
            keys_.pop_back();
            if (open_.size() == 1) member_.reset();   // that member of the outermost object is whole
        }
        return true;
    }

    // Containers begun and not yet ended, outermost first. Each moves into its parent only when it
    // closes.
    std::vector<JsonValue> open_;
    // Keys still waiting for their value, at most one for each open object.
    std::vector<std::string> keys_;
    std::optional<JsonValue> root_;
    std::string error_;
    std::optional<std::string> member_;   // the outermost object's member being read, if any
    JsonFault fault_;
};

// Converts by recursion; `depth` is the number of containers around `value`. The limit agrees with
// the builder's, which also refuses a container that has max_json_depth others around it, and it
// bounds the recursion for a tree that was not built by the parser.
Read<Json> to_plain(const JsonValue& value, std::size_t depth) {
    switch (value.kind) {
        case JsonValue::Kind::null: return Json(nullptr);
        case JsonValue::Kind::boolean: return Json(value.boolean);
        case JsonValue::Kind::whole: return Json(value.whole);
        case JsonValue::Kind::negative: return Json(value.negative);
        // The written form is lost here: an integer beyond 64 bits comes out as a rounded double.
        case JsonValue::Kind::number: return Json(value.number);
        case JsonValue::Kind::string: return Json(value.text);
        case JsonValue::Kind::array:
        case JsonValue::Kind::object: break;
    }
    if (depth >= max_json_depth) return refuse("the value is nested too deeply");
    if (value.kind == JsonValue::Kind::array) {
        Json out = Json::array();
        for (const auto& item : value.items) {
            auto converted = to_plain(item, depth + 1);
            if (!converted) return refuse(converted.error());
            out.push_back(std::move(*converted));
        }
        return out;
    }
    Json out = Json::object();
    for (const auto& member : value.members) {
        auto converted = to_plain(member.value, depth + 1);
        if (!converted) return refuse(converted.error());
        out[member.key] = std::move(*converted);   // a key given twice keeps its last value
    }
    return out;
}

// A number the parser could not hold as a 64-bit integer, by the way it was written.
std::string describe_written_number(std::string_view written) {
    // The order of the tests decides the words: "1.5e3" has a fraction, "1e5" an exponent,
    // "-9223372036854775809" is negative, and "18446744073709551616" is left as beyond 64 bits.
    if (written.find('.') != std::string_view::npos) return "a number with a fraction";
    if (written.find_first_of("eE") != std::string_view::npos) return "a number with an exponent";
    if (written.starts_with('-')) return "a negative number";
    if (written.empty()) return "a number";
    return "a number beyond 64 bits";
}

constexpr std::string_view whole_number_range = "a whole number from 0 to 18446744073709551615";

}  // namespace

Read<JsonValue> parse_strict_json(std::string_view text) { return parse_strict_json(text, nullptr); }

// `fault` may be null. It is reset first and filled only from a fault the builder recorded, so a
// refusal for a byte-order mark, a NUL byte or an exception leaves it at its default.
Read<JsonValue> parse_strict_json(std::string_view text, JsonFault* fault) {
    JsonFault unused;
    JsonFault& told = fault ? *fault : unused;
    told = JsonFault{};
    // A byte-order mark is not white space; the parser would skip it silently, so refuse it here.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return refuse("a byte-order mark stands before the value");
    // The parser takes a NUL byte for the end of the input and would pass over whatever follows it;
    // JSON text never holds one (inside a string it must be written \u0000).
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return refuse("a NUL byte at offset " + std::to_string(nul));
    ValueBuilder builder;
    try {
        // Strict parsing refuses anything but white space after the value, so "1 2" fails.
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (ok && builder.done()) return builder.take();
    } catch (const std::exception& ex) {
        // An exception, such as one for memory running out, becomes a refusal and does not reach
        // the caller.
        return refuse(ex.what());
    }
    if (!builder.error().empty()) {
        told = builder.fault();
        return refuse(builder.error());
    }
    return refuse("the text is not one JSON value");
}

Read<nlohmann::json> plain_json(const JsonValue& value) {
    try {
        return to_plain(value, 0);
    } catch (const std::exception& ex) {
        return refuse(ex.what());
    }
}

// Searches from the back, so of {"a":1,"a":2} it gives 2, the same choice plain_json makes. The
// pointer leads into `object` and is good only while that tree stays unchanged; it is null when
// the key is absent.
const JsonValue* last_member(const JsonValue& object, std::string_view key) {
    for (auto member = object.members.rbegin(); member != object.members.rend(); ++member) {
        if (member->key == key) return &member->value;
    }
    return nullptr;
}

// Names the kind of a value for a refusal. Only null, true and false are told exactly; the content
// of strings and numbers is not repeated.
std::string describe(const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::Kind::null: return "null";
        case JsonValue::Kind::boolean: return value.boolean ? "true" : "false";
        case JsonValue::Kind::whole: return "a whole number";
        case JsonValue::Kind::negative: return "a negative number";
        case JsonValue::Kind::number: return describe_written_number(value.text);
        case JsonValue::Kind::string: return "a string";
        case JsonValue::Kind::array: return "an array";
        case JsonValue::Kind::object: return "an object";
    }
    return "a value";
}

// For "a string" and a value of true the reason reads "expected a string, got true".
Refusal wrong_type(std::string_view expected, const JsonValue& value) {
    std::string reason = "expected ";
    reason += expected;
    reason += ", got ";
    reason += describe(value);
    return refuse(std::move(reason));
}

Read<std::string> read_string(const JsonValue& value) {
    if (value.kind != JsonValue::Kind::string) return wrong_type("a string", value);
    return value.text;
}

Read<std::optional<std::string>> read_opt_string(const JsonValue& value) {
    // Null is a successful read of an empty optional, not a refusal.
    if (value.kind == JsonValue::Kind::null) return std::optional<std::string>{};
    if (value.kind != JsonValue::Kind::string) return wrong_type("a string or null", value);
    return std::optional<std::string>{value.text};
}

Read<bool> read_bool(const JsonValue& value) {
    if (value.kind != JsonValue::Kind::boolean) return wrong_type("true or false", value);
    return value.boolean;
}

Read<std::uint64_t> read_u64(const JsonValue& value) {
    // The kind decides, not the amount: 1.0 and 1e3 are refused, since the parser reports them as
    // floats.
    if (value.kind != JsonValue::Kind::whole) return wrong_type(whole_number_range, value);
    return value.whole;
}

Read<std::int64_t> read_i64(const JsonValue& value) {
    if (value.kind == JsonValue::Kind::negative) return value.negative;
    // Compared as unsigned before the cast, so 9223372036854775807 passes and 9223372036854775808
    // goes on to the refusal below, which says more than the "got a whole number" of wrong_type
    // would.
    if (value.kind == JsonValue::Kind::whole && value.whole <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.whole);
    if (value.kind == JsonValue::Kind::whole)
        return refuse("expected a whole number from -9223372036854775808 to 9223372036854775807, got a larger number");
    return wrong_type("a whole number from -9223372036854775808 to 9223372036854775807", value);
}

Read<std::uint16_t> read_port(const JsonValue& value) {
    // Tested before the kind so that 65536 is told as too large. What passes both tests fits 16
    // bits, and 0 is accepted.
    if (value.kind == JsonValue::Kind::whole && value.whole > 65535)
        return refuse("expected a port number from 0 to 65535, got a larger number");
    if (value.kind != JsonValue::Kind::whole) return wrong_type("a port number from 0 to 65535", value);
    return static_cast<std::uint16_t>(value.whole);
}

Read<double> read_f64(const JsonValue& value) {
    switch (value.kind) {
        // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
        case JsonValue::Kind::whole: return static_cast<double>(value.whole);
        case JsonValue::Kind::negative: return static_cast<double>(value.negative);
        case JsonValue::Kind::number: return value.number;
        default: return wrong_type("a number", value);
    }
}

// Gives back a pointer to `value` itself, which the caller must keep alive; `expected` is only
// wording for the refusal.
Read<const JsonValue*> read_object(const JsonValue& value, std::string_view expected) {
    if (value.kind != JsonValue::Kind::object) return wrong_type(expected, value);
    return &value;
}

// Finds the listed keys in one pass. The result has one place for each key, in the order of
// `keys`, null where the object lacks it: for keys a and b, {"b":1,"c":2} gives null and a pointer
// to 1. A member whose value is JSON null still has a pointer. The pointers lead into `object`.
Read<std::vector<const JsonValue*>> record_members(const JsonValue& object,
                                                   std::initializer_list<std::string_view> keys) {
    std::vector<const JsonValue*> found(keys.size(), nullptr);
    for (const auto& member : object.members) {
        std::size_t i = 0;
        for (const auto key : keys) {
            if (member.key == key) {
                // A listed key given twice is refused, where last_member would take the later one;
                // members not listed are passed over, repeated or not.
                if (found[i]) return refuse("duplicate key " + member.key);
                found[i] = &member.value;
                break;
            }
            ++i;
        }
    }
    return found;
}

// Puts the place before the reason, and can be applied again on the way out: "in a, in b, expected
// a string, got null".
Refusal in_member(std::string_view key, const std::string& reason) {
    std::string text = "in ";
    text += key;
    text += ", ";
    text += reason;
    return refuse(std::move(text));
}

}  // namespace quib::support
