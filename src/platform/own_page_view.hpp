#pragma once
// How the web views of our own pages (the main and About windows) draw.

#include <webkit2/webkit2.h>

namespace quib::platform {

// Our pages are plain documents: text, pictures, 2D transitions, no video, no canvas, no WebGL and
// nothing in 3D. WebKit's GPU compositor gives them nothing they show, and it costs the page's web
// process its compositing threads, its GL buffers and the graphics driver's own threads (about half
// of that process's memory with a software driver), so their views draw without it. App windows
// show pages of their own and keep WebKit's defaults.
void settle_own_page_view(WebKitWebView* view);

}  // namespace quib::platform
