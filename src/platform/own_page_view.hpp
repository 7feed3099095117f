#pragma once
// How the web views of our own pages (the main and About windows) draw.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/context.hpp"

namespace quib::platform {

// Our pages are plain documents: text, pictures, 2D transitions, no video, no canvas, no WebGL and
// nothing in 3D. WebKit's GPU compositor gives them nothing they show, and it costs the page's web
// process its compositing threads, its GL buffers and the graphics driver's own threads (about half
// of that process's memory with a software driver), so their views draw without it. App windows
// show pages of their own and keep WebKit's defaults.
void settle_own_page_view(WebKitWebView* view);

// The window and its view show `background`, the page's own, until the page is drawn: WebKit takes a
// moment to start the page's web process, and until then a window would show black, then the desktop
// theme's background and then WebKit's white, a light flash before a dark page. Called before the
// window is shown.
void paint_own_page_background(GtkWindow* window, WebKitWebView* view, Rgb background);

}  // namespace quib::platform
