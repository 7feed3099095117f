/*
 * Turns a feed timestamp into the launcher's date text in one pass from left to right. A small
 * cursor hands out digits and single characters in the order the format asks for them, and the
 * first mismatch ends the work with nullopt. The parts are formatted once the whole text has been
 * consumed.
 */
#include "update/release_date.hpp"

#include <cstdio>

#include "support/calendar.hpp"

namespace quib::update {
namespace {

// Holds a view, so the text must outlive the reader. at_ never passes the text's size, which keeps
// the subtraction in digits() from wrapping.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return at_ == text_.size(); }
    // Exactly `count` digits as a number.
    std::optional<int> digits(std::size_t count) {
        if (text_.size() - at_ < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // Moves on after every digit has passed, so a failed call leaves the position as it was.
        at_ += count;
        return value;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool take_either(char a, char b) { return take(a) || take(b); }
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    // One or more digits: the first nine make the nanoseconds, later ones are passed over.
    std::optional<std::string> fraction() {
        std::string nine;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            if (nine.size() < 9) nine += text_[at_];
            ++at_;
        }
        if (nine.empty()) return std::nullopt;
        // Pads on the right, as these are decimal places: "25" becomes "250000000". Digits after
        // the ninth are cut, not rounded.
        nine.resize(9, '0');
        return nine;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> release_date_text(std::string_view feed_time) {
    Reader in(feed_time);
    const auto year = in.digits(4);
    if (!year || !in.take('-')) return std::nullopt;
    const auto month = in.digits(2);
    if (!month || !in.take('-')) return std::nullopt;
    const auto day = in.digits(2);
    if (!day || !support::is_calendar_date(*year, *month, *day)) return std::nullopt;
    if (!in.take_either('T', 't')) return std::nullopt;
    const auto hour = in.digits(2);
    if (!hour || *hour > 23 || !in.take(':')) return std::nullopt;
    const auto minute = in.digits(2);
    if (!minute || *minute > 59 || !in.take(':')) return std::nullopt;
    const auto second = in.digits(2);
    // A leap second, written as 60, is refused too.
    if (!second || *second > 59) return std::nullopt;
    std::string nanos = "000000000";
    if (in.take('.')) {
        auto read = in.fraction();
        if (!read) return std::nullopt;
        nanos = *read;
    }
    // These defaults stand for "Z", which comes out as "+00:00:00".
    char sign = '+';
    int offset_hours = 0;
    int offset_minutes = 0;
    if (!in.take_either('Z', 'z')) {
        // Looked at before it is consumed, because take_either does not tell which of the two
        // signs matched.
        const char written = in.peek();
        if (!in.take_either('+', '-')) return std::nullopt;
        const auto h = in.digits(2);
        if (!h || *h > 23 || !in.take(':')) return std::nullopt;
        const auto m = in.digits(2);
        if (!m || *m > 59) return std::nullopt;
        offset_hours = *h;
        offset_minutes = *m;
        // An offset of zero has no sign of its own: "-00:00" is written "+00:00:00".
        if (written == '-' && (offset_hours != 0 || offset_minutes != 0)) sign = '-';
    }
    if (!in.done()) return std::nullopt;

    while (nanos.size() > 1 && nanos.back() == '0') nanos.pop_back();
    // The longest result has 39 characters, so it fits. The loop above turns "250000000" into "25"
    // and leaves one "0" of an all-zero fraction.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", *year, *month, *day, *hour,
                  *minute, *second, nanos.c_str(), sign, offset_hours, offset_minutes);
    return std::string(text);
}

}  // namespace quib::update
