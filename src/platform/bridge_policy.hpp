#pragma once
// Who may use the page bridge, and the wrapping of the page-side script. Pure logic.

#include <cstddef>
#include <string>
#include <string_view>

namespace quib::platform {

// The name of the script message handler the page-side script posts to.
inline constexpr std::string_view kBridgeHandlerName = "quib";

// Only the windows of our own pages carry the bridge at all.
bool window_has_bridge(std::string_view label);

// Whether a page message may be answered: the window carries the bridge, the view currently shows a
// page of our own scheme, and the message carries this start's secret (which only the script
// injected into the top frame holds).
bool bridge_call_allowed(std::string_view label, std::string_view view_uri, std::string_view given_secret,
                         std::string_view secret);

// The error a page gets for a command nobody serves (and for every refused message).
std::string not_found_error(std::string_view command);

// The most a page call's arguments may take as JSON text. The largest real ones (the rows of a
// catalogue of 10,000 apps for catalog_marks) take about 1.5 MB; arguments past this are refused
// before anything reads them, by the page-side script already, so that a runaway page cannot keep
// the GTK thread converting and parsing them. The refusal names the largest argument
// (support::arguments_too_long_error).
inline constexpr std::size_t kMostArgumentsBytes = std::size_t{4} << 20;

// The injected source: the page-side script (a function expression) called with the secret and the
// arguments' limit.
std::string wrap_bridge_script(std::string_view bridge_script, std::string_view secret);

// A fresh random secret for this start: 32 hex digits.
std::string make_bridge_secret();

}  // namespace quib::platform
