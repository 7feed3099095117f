// The About window's script. The page decides nothing itself: the version, the release date, the
// licence and the addresses it may open all come from the launcher (about_info). It opens an
// address only when that answer lists it, and says on its answer line what its buttons did.
"use strict";

(function () {
  // The only place that touches the launcher's injected object; everything else goes through
  // `window.quibBridge`, which a test may replace with a fake of its own.
  const native = window.__QUIB__;
  if (!native) return; // opened outside the launcher: the page stays as it is
  window.quibBridge = { invoke: (name, args) => native.invoke(name, args) };

