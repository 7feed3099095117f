#pragma once
// For the start-up benchmarks only: a line on standard output when the main window's first page has
// been painted, and another when a chosen part of it has. Off unless the environment asks for it at
// start; it then only prints, and changes nothing the window or its page do.
//
//   QUIB_BENCH_PAINT=1         "painted <ns>" once the first page's document has been read, its
//                              scripts run and its typefaces loaded, and two frames have been drawn
//                              after that
//   QUIB_BENCH_DRAWN=<selector> also "drawn <ns>" once an element matching the CSS selector exists
//                              and two frames have been drawn after that
//   QUIB_BENCH_ANSWERED=<name>  with QUIB_BENCH_DRAWN, "answered <ns>" before the "drawn" line: when
//                              the page received the first answer to its command of that name, so
//                              the page's own work from there to the drawing can be told apart
//                              from the wait for the answer (measured on the page's clock)
//
// <ns> is CLOCK_MONOTONIC in nanoseconds, so a benchmark can set it against the time it started us.

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace quib::platform {

struct PaintReport {
    std::string drawn_selector;     // empty: no "drawn" line
    std::string answered_command;   // empty: no "answered" line
};

// What the environment asked for, read once per process; none when the report is off.
const std::optional<PaintReport>& paint_report_asked();

// Reports the paints of `view`'s first page as asked.
void report_paints(WebKitWebView* view, const PaintReport& report);

}  // namespace quib::platform
