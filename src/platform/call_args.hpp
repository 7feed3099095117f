#pragma once
// The arguments of one page call, as the page sent them. The bridge hands over the JSON text of the
// call's named arguments, and it stays text until a command's argument readers read it by their own
// strict rules: no other reader judges it first, so what they refuse (a key given twice, trailing
// text, nesting too deep) can never have been smoothed over before they see it.

#include <optional>
#include <string>
#include <utility>

namespace quib::platform {

class CallArgs {
public:
    // Named arguments: the JSON text the page sent, unparsed.
    explicit CallArgs(std::string json_text) : text_(std::move(json_text)) {}
    // A raw byte payload (an ArrayBuffer or typed array) in place of named arguments.
    CallArgs(std::nullopt_t) {}

    bool is_raw_bytes() const { return !text_.has_value(); }
    // The JSON text of the named arguments; empty for a raw byte payload.
    const std::string& json_text() const {
        static const std::string none;
        return text_ ? *text_ : none;
    }

private:
    std::optional<std::string> text_;
};

}  // namespace quib::platform
