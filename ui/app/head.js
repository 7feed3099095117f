// The main window's script. The page decides nothing about apps, the device or the launcher: it
// asks the native side, keeps the answers in one state object (`quib`) and draws from it.
// Everything that comes from outside (the engine, the catalogue, the site, the device) goes into
// the page as text, never as markup.
"use strict";

(function () {
