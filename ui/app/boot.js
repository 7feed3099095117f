  // ---- Handlers and boot -----------------------------------------------------------------------
  for (const navButton of document.querySelectorAll(".view-button")) {
    navButton.addEventListener("click", () => {
      show(navButton.dataset.view);
      reread();
    });
  }
  for (const closer of document.querySelectorAll("[data-close]")) {
    closer.addEventListener("click", () => closeDialog(closer.dataset.close));
  }
  for (const dialog of document.querySelectorAll("dialog")) {
    dialog.addEventListener("close", () => dialogClosed(dialog.id));
  }
  window.addEventListener("focus", cameBack);
  document.addEventListener("visibilitychange", visibilityChanged);
  $("go-quib").addEventListener("click", () => show("quib"));
  $("catalog-retry").addEventListener("click", () => refresh());
  $("device-look").addEventListener("click", () => lookForKemros());
  $("device-manual-toggle").addEventListener("click", toggleManual);
  $("device-save").addEventListener("click", saveDevice);
  $("quib-token-save").addEventListener("click", saveToken);
  $("quib-token-get").addEventListener("click", () => {
    call("open_external", { url: (quib.info && quib.info.site ? quib.info.site : "") + "/account/" }).catch((error) => say(sentence(error)));
  });
  $("quib-token-sign-out").addEventListener("click", signOut);
  $("settings-device-change").addEventListener("click", () => {
    show("quib");
    $("device-banner").hidden = false;
    lookForKemros();
  });
  $("settings-doctor").addEventListener("click", checkEverything);
  $("settings-updates").addEventListener("click", lookForUpdates);
  $("toggle-autostart").addEventListener("click", () => flip("autostart"));
  $("toggle-path").addEventListener("click", () => flip("quibOnPath"));
  $("toggle-browser").addEventListener("click", () => flip("openInBrowser"));
  $("settings-about").addEventListener("click", () => call("about_open").catch((error) => say(sentence(error))));
  $("update-go").addEventListener("click", installUpgrade);
  $("update-later").addEventListener("click", dismissUpgrade);

  listen("apps:changed", () => refresh());
  listen("deep-link:install", (id) => {
    if (typeof id !== "string") return;
    show("quib");
    openCard(id);
  });
  listen("install:step", onInstallStep);
  // A device that unloads many models at once, or an engine that repeats itself, sends a burst.
  const readModelsAfterChange = coalesced(() => readModels(true));
  listen("models:change", readModelsAfterChange);
  listen("models:trouble", (words) => {
    quib.modelsTrouble = sentence(words);
    changed(["modelsTrouble"]);
  });
  listen("update:ready", (pending) => {
    quib.upgrade = isObject(pending) ? pending : null;
    changed(["upgrade"]);
  });
  listen("update:progress", upgradeProgress);

  async function boot() {
    // Without the launcher's facts, its settings or the account, the page stays as it first was:
    // nothing further is read and no poll starts.
    try {
      quib.info = await call("launcher_info");
      quib.settings = await call("settings_read");
      const account = await call("quib_account_status");
      if (isObject(account)) quib.account = account;
    } catch (ignored) {
      return;
    }
    let host = "";
    try {
      host = new URL(quib.info.site).hostname;
    } catch (ignored) {
      host = "";
    }
    setText($("catalog-empty-note"), (host !== "" ? "Nothing came back from " + host + "." : "Nothing came back.") +
      " Check this computer's network and try again.");
    call("models_watch").catch(() => {});
    try {
      quib.upgrade = await call("update_pending");
    } catch (ignored) {
      quib.upgrade = null;
    }
    changed(["upgrade"]);
    // The launcher's facts, its settings and the account read above are drawn by this first
    // refresh: drawn before it, the catalogue would say it is empty before it has been read.
    await refresh();
    try {
      const id = await call("take_deep_link");
      if (typeof id === "string" && id !== "") {
        show("quib");
        openCard(id);
      }
    } catch (ignored) {
      // no link waiting
    }
    startPoll();
    document.body.dataset.booted = "yes";
  }

  boot();
