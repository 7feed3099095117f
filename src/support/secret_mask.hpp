#pragma once
// A secret (the Kemro's key, the quib token) found in a text however it was written there, and put out
// of sight. A careless engine or site may say a secret back as it is, escaped inside JSON it prints,
// or percent-encoded inside an address, so each character of the secret is looked for in every one of
// those spellings:
//   - as it is; a letter a-f (the secret may be hexadecimal) in either case;
//   - percent-encoded, each of its UTF-8 bytes as "%" and two hexadecimal digits in either case;
//   - JSON-escaped, as "\u" and four hexadecimal digits in either case (a surrogate pair above
//     U+FFFF), or as its short escape (\" \\ \/ \b \f \n \r \t).
// The spellings may change from one character to the next. Pure.

#include <string>
#include <string_view>
#include <vector>

namespace quib::support {

class SecretMask {
public:
    // Hides nothing until a secret is added; `stand_in` is what shows in a secret's place.
    explicit SecretMask(std::string stand_in) : stand_in_(std::move(stand_in)) {}

    // Hides `secret` as given and, when that differs, trimmed of white space (the form a reader that
    // trims it writes back). A secret that is empty, or blank once trimmed, adds nothing: it would
    // hide every run of blanks.
    void add(std::string_view secret);
    bool empty() const { return secrets_.empty(); }

    // `text` with each stretch that spells a secret replaced by the stand-in. Stretches that overlap
    // become one; stretches that only touch stay two ("KK" is two keys).
    std::string hide(std::string_view text) const;

    bool operator==(const SecretMask&) const = default;

private:
    // The end of the longest stretch that begins at `at` and spells a secret; `at` when none does.
    std::size_t longest_from(std::string_view text, std::size_t at) const;

    std::string stand_in_;
    std::vector<std::string> secrets_;
};

}  // namespace quib::support
