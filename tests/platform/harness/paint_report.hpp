#pragma once
// For the start-up benchmark: once the view's page has loaded and two frames have been drawn, print
// "painted <CLOCK_MONOTONIC nanoseconds>" on standard output.

#include <webkit2/webkit2.h>

namespace quib::harness {

void report_first_paint(WebKitWebView* view);

}  // namespace quib::harness
