// The main window's script. It reaches the launcher only through the bridge the launcher puts in
// the page (window.__QUIB__ with invoke and listen); a page opened anywhere else has none and stays
// as it is.
"use strict";

(function () {
  const bridge = window.__QUIB__;
  const status = document.getElementById("status");

  function say(text) {
    status.textContent = text;
  }

  if (!bridge) {
    return;
  }
  document.body.dataset.bridge = "ready";
  bridge.listen("apps:changed", function () {
    say("The catalogue changed.");
  });
})();
