  // ---- The launcher update ---------------------------------------------------------------------
  function renderUpgrade() {
    const banner = $("update-banner");
    banner.hidden = !isObject(quib.upgrade);
    if (banner.hidden) return;
    // Without a version it says what the banner says before it knows one.
    setText($("update-line"), nameable(quib.upgrade.version) ? "Kemro App Quib " + quib.upgrade.version + " is ready." : "A newer Kemro App Quib is ready.");
    setText($("update-notes"), nameable(quib.upgrade.notes) ? quib.upgrade.notes : "");
    $("update-notes").hidden = !nameable(quib.upgrade.notes);
  }

  function upgradeProgress(fraction) {
    if (!upgrading) return;
    $("update-bar").hidden = false;
    fillBar($("update-bar-fill"), fraction === null ? 0 : fraction);
  }

  async function installUpgrade() {
    if (!quib.upgrade || upgrading) return;
    upgrading = true;
    const go = $("update-go");
    go.disabled = true;
    go.textContent = "Downloading";
    $("update-later").disabled = true;
    $("update-bar").hidden = false;
    fillBar($("update-bar-fill"), 0);
    try {
      await call("update_install");
    } catch (error) {
      upgrading = false;
      go.disabled = false;
      go.textContent = "Update and restart";
      $("update-later").disabled = false;
      $("update-bar").hidden = true;
      say(sentence(error));
    }
  }

  function dismissUpgrade() {
    if (!quib.upgrade) return;
    const version = quib.upgrade.version;
    quib.upgrade = null;
    changed(["upgrade"]);
    call("update_dismiss", { version: typeof version === "string" ? version : "" }).catch((error) => say(sentence(error)));
  }

