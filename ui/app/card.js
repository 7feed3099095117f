  // ---- The app card ----------------------------------------------------------------------------
  function needsSentence(manifest) {
    const requires = isObject(manifest.requires) ? manifest.requires : {};
    const parts = [];
    if (nameable(requires.python)) parts.push("Python " + requires.python + " or newer");
    const ports = listOf(requires.ports).filter(nameable);
    if (ports.length === 1) parts.push("port " + ports[0]);
    else if (ports.length > 1) parts.push("ports " + ports.join(", "));
    const device = isObject(requires.device) ? requires.device : {};
    const kinds = listOf(device.models).filter(nameable);
    if (kinds.length > 0) parts.push("your Kemro, for " + kinds.join(", "));
    if (nameable(device.npuUnits)) parts.push(device.npuUnits + " NPU units");
    const python = quib.info && nameable(quib.info.python) ? " " + quib.info.python : "";
    return "It needs " + (parts.length > 0 ? parts.join(", ") : "nothing beyond Python") +
      ". The launcher carries its own Python" + python + ", so there is nothing to install first.";
  }

  const PERMISSION_WORDS = {
    files: "files in its own folder",
    network: "the network",
    device: "your Kemro",
    camera: "the camera",
    microphone: "the microphone",
    screen: "the screen",
  };

  function permissionsSentence(manifest) {
    const words = listOf(manifest.permissions)
      .filter((name) => typeof name === "string" && Object.prototype.hasOwnProperty.call(PERMISSION_WORDS, name))
      .map((name) => PERMISSION_WORDS[name]);
    if (words.length === 0) return "It declares no access to anything on this computer.";
    if (words.length === 1) return "It can reach " + words[0] + ".";
    return "It can reach " + words.slice(0, -1).join(", ") + " and " + words[words.length - 1] + ".";
  }

  async function openCard(id) {
    if (typeof id !== "string" || id === "") return;
    quib.open = id;
    const row = catalogRow(id);
    const marks = quib.marks[id];
    if (isObject(marks) && marks.fresh === true) {
      marks.fresh = false;
      changed(["marks"]);
      call("card_seen", { id, version: row && known(row.version) ? row.version : null }).catch(() => {});
    }

    setPicture($("card-icon"), "quib-mark.png");
    setText($("card-name"), row && nameable(row.name) ? row.name : nameOf(id));
    setText($("card-line"), "");
    setText($("card-pitch"), row && nameable(row.pitch) ? row.pitch : "");
    setText($("card-needs"), "Reading the catalog.");
    setText($("card-perms"), "");
    setText($("card-desc"), "");
    // The card is drawn here for the app it is now for: opening it changes whose card it is, not
    // what the state holds, so it is drawn at once rather than through the change map.
    renderCardState();
    renderCardSocial();
    openDialog("card");
    readCardSocial(id);

    let manifest = quib.manifests.get(id);
    if (!manifest) {
      try {
        const answer = await call("quib_manifest", { id });
        if (isObject(answer)) {
          manifest = answer;
          quib.manifests.set(id, answer);
        }
      } catch (error) {
        if (quib.open === id) setText($("card-needs"), sentence(error));
        return;
      }
    }
    if (quib.open !== id || !manifest) return;
    renderCardFacts();
    // A manifest read here is for this card alone, and it draws the card at once. Named as a change
    // it would hold the card for verdicts that no read is coming to give; the grid and the running
    // list take it at their next draw.
    renderCardState();
  }

  // What the open card says from its app's manifest, drawn again whenever that manifest is read anew
  // (after the app's update, or when the catalogue moved on), so the card never shows a version the
  // app has left. Until a manifest is known the card keeps what openCard put there.
  function renderCardFacts() {
    const manifest = quib.open === null ? undefined : quib.manifests.get(quib.open);
    if (!isObject(manifest)) return;
    const icon = art(manifest, "icon");
    if (icon) setPicture($("card-icon"), icon);
    if (nameable(manifest.name)) setText($("card-name"), manifest.name);
    const line = [];
    if (nameable(manifest.version)) line.push("Version " + manifest.version);
    if (isObject(manifest.author) && nameable(manifest.author.name)) line.push("by " + manifest.author.name);
    if (nameable(manifest.license)) line.push(manifest.license);
    setText($("card-line"), line.join(" · "));
    if (nameable(manifest.pitch)) setText($("card-pitch"), manifest.pitch);
    setText($("card-desc"), nameable(manifest.description) ? manifest.description : (nameable(manifest.pitch) ? manifest.pitch : ""));
    setText($("card-needs"), needsSentence(manifest));
    setText($("card-perms"), permissionsSentence(manifest));
  }

  function setPicture(image, address) {
    if (image.getAttribute("src") !== address) image.setAttribute("src", address);
  }

  function renderCardState() {
    const id = quib.open;
    if (id === null) return;
    const job = quib.working.get(id);

    // Progress and the failure box come first.
    $("card-progress").hidden = !job;
    if (job) {
      fillBar($("card-bar"), job.fraction);
      setText($("card-step"), job.line);
    }
    renderCardTrouble(id);

    const actions = $("card-actions");
    if (job) {
      draw(actions, chip(job.line));
      return;
    }
    renderCardPort(id);
    renderCardModels(id);
    draw(actions, cardButtons(id));
  }

  // The buttons in their places: what starts, opens or stops the app from the left, and Update and
  // Remove at the right end, so that a button that comes or goes as the device's models change
  // (Load and start) moves none of the others.
  function cardButtons(id) {
    const planted = installedRow(id);
    if (!planted) {
      const row = catalogRow(id);
      // An app the catalogue does not know (a link to it, say) has nothing to plant; its card says
      // what the catalogue answered about it.
      if (!row) return [];
      return row.release === "ready" ? button("Plant it", "", () => install(id)) : button("No release yet", "", null, true);
    }
    const buttons = [];
    if (runningRow(id)) {
      buttons.push(button("Open", "", () => open(id)),
        button("In browser", "quiet", () => openInBrowser(id)),
        button("Stop", "ghost", () => stop(id)));
    } else if (startable(id)) {
      if (cannotStart(id)) {
        buttons.push(button("Start", "", null, true));
        if (quib.needs[id].canLoadAndStart === true) buttons.push(button("Load and start", "", () => start(id, null, true)));
      } else {
        buttons.push(button("Start", "", () => start(id, null, false)));
      }
    } else {
      buttons.push(chip("A library, so there is nothing to start"));
    }
    const end = el("span", { class: "actions-end" },
      nameable(planted.updateAvailable) ? button("Update to " + planted.updateAvailable, "ghost", () => update(id)) : null,
      button("Remove", "quiet", () => remove(id)));
    return [...buttons, end];
  }

  function renderCardTrouble(id) {
    const failure = quib.trouble.get(id);
    const box = $("card-trouble");
    box.hidden = !failure;
    const actions = $("card-trouble-actions");
    if (!failure) {
      draw(actions);
      return;
    }
    setText($("card-trouble-head"), failure.head);
    setText($("card-trouble-text"), failure.also ? failure.message + " " + failure.also : failure.message);
    const offers = [];
    if (failure.offerPort !== null) {
      // Known by the app and the port offered: a redraw keeps what the user typed over it.
      offers.push(el("input", { type: "number", class: "port-field", id: "card-trouble-port", min: "1", max: "65535",
        "aria-label": "Port", value: String(failure.offerPort), key: id + " " + failure.offerPort }),
      button("Try that port", "small", () => {
        const port = Number.parseInt($("card-trouble-port").value, 10);
        start(id, Number.isInteger(port) ? port : null, false);
      }));
    }
    if (failure.offerLog) offers.push(button("Show the log", "ghost small", () => showLog(id)));
    offers.push(button("Put it away", "quiet", () => {
      quib.trouble.delete(id);
      changed(["trouble"], id);
    }));
    draw(actions, offers);
  }

  function renderCardPort(id) {
    const line = $("card-port");
    const running = runningRow(id);
    const planted = installedRow(id);
    const usual = running && nameable(running.usualPort) ? running.usualPort : (planted && nameable(planted.usualPort) ? planted.usualPort : null);
    const manifest = quib.manifests.get(id);
    const requires = isObject(manifest) && isObject(manifest.requires) ? manifest.requires : {};
    const asked = listOf(requires.ports).filter(nameable);
    if (usual === null || asked.some((port) => String(port) === String(usual))) {
      line.hidden = true;
      return;
    }
    setText(line, asked.length > 0
      ? "It usually comes up on port " + usual + " rather than the " + asked[0] + " it asks for, because that is where it ran last."
      : "It usually comes up on port " + usual + ", because that is where it ran last.");
    line.hidden = false;
  }

  function renderCardModels(id) {
    const box = $("card-models");
    const verdict = quib.needs[id];
    // A check that names no kind has nothing to show.
    const checks = (list) => (isObject(verdict) ? listOf(list).filter((check) => isObject(check) && nameable(check.kind)) : []);
    const needs = checks(verdict && verdict.needs);
    const prefers = checks(verdict && verdict.prefers);
    box.hidden = needs.length === 0 && prefers.length === 0;
    if (box.hidden) {
      draw(box);
      return;
    }
    const chips = [];
    for (const check of needs) {
      if (check.loaded === true) chips.push(chip(check.kind + ", loaded", "good"));
      else if (check.loaded === false) chips.push(chip(check.kind + ", not loaded", "bad"));
      else chips.push(chip(String(check.kind)));
    }
    if (prefers.length > 0) {
      chips.push(chip("Better with"));
      for (const check of prefers) {
        chips.push(check.loaded === true ? chip(check.kind + ", loaded", "good") : chip(String(check.kind)));
      }
    }
    if (nameable(verdict.sentence)) chips.push(el("span", { class: "bad-text", text: verdict.sentence }));
    draw(box, chips);
  }

