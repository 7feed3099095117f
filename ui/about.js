// The About window's script: asks the launcher for its facts and closes the window on Escape, both
// through the bridge the launcher puts in the page (window.__QUIB__).
"use strict";

(function () {
  const bridge = window.__QUIB__;
  if (!bridge) {
    return;
  }

  bridge.invoke("about_info", {}).then(function (info) {
    if (!info || typeof info.version !== "string") {
      return;
    }
    const line = document.getElementById("version");
    line.textContent = typeof info.released === "string" && info.released !== ""
      ? "Version " + info.version + ", released " + info.released
      : "Version " + info.version;
  }, function () {});

  window.addEventListener("keydown", function (event) {
    if (event.key === "Escape") {
      bridge.invoke("about_close", {});
    }
  });
})();
