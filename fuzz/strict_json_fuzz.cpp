// Fuzzes the strict JSON reader, the one reader of every JSON input of the launcher (its files, the
// pages' arguments, the engine's answers and settings, manifests), and the readers of the
// launcher's own files built on it. Every input must be answered (a value or a refusal) without a
// crash, a sanitizer report or an exception, and what the readers accept must survive being
// written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/launcher_home.hpp"
#include "core/settings_record.hpp"
#include "core/stamp.hpp"
#include "core/window_frames_record.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace {

using namespace quib;

void exercise_value(const support::JsonValue& value) {
    (void)support::describe(value);
    (void)support::read_string(value);
    (void)support::read_opt_string(value);
    (void)support::read_bool(value);
    (void)support::read_u64(value);
    (void)support::read_port(value);
    (void)support::read_f64(value);
    if (value.is_object()) (void)support::record_members(value, {"a", "frames", "seen"});
    (void)core::read_settings(value);
}

// A record the readers accepted reads back the same after the writer has written it.
void check_settings_round_trip(std::string_view text) {
    auto settings = core::parse_settings(text);
    if (!settings) return;
    const auto written = core::settings_json(*settings).dump(2) + "\n";
    auto again = core::parse_settings(written);
    if (!again || !(*again == *settings)) std::abort();
}

void check_frames_round_trip(std::string_view text) {
    auto frames = core::read_frames(text);
    if (!frames) return;
    const auto written = core::frames_json(*frames).dump(2) + "\n";
    auto again = core::read_frames(written);
    if (!again || !(*again == *frames)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto value = support::parse_strict_json(text);
    if (value) exercise_value(*value);

    // Against the ordinary parser: both accept the same texts, except where the strict reader is
    // stricter on purpose (a byte-order mark, a NUL byte, nesting past the limit).
    const bool stricter_on_purpose = text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos ||
                                     (!value && value.error() == "the value is nested too deeply");
    if (!stricter_on_purpose && value.has_value() != nlohmann::json::accept(text.begin(), text.end())) std::abort();

    (void)core::parse_stamp(text);
    if (support::is_valid_utf8(text)) {
        check_settings_round_trip(support::without_byte_order_mark(text));
        check_frames_round_trip(support::without_byte_order_mark(text));
    }

    // What is passed on as an ordinary value (engine answers, manifests, the engine's settings) is
    // written so that the strict reader reads it back.
    if (value) {
        auto plain = support::plain_json(*value);
        if (!plain) std::abort();
        if (!support::parse_strict_json(plain->dump(2))) std::abort();
    }

    const std::string home(text.substr(0, text.find('\0')));
    (void)core::launcher_home_from(home.c_str());
    return 0;
}
