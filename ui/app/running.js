  // ---- Running rows ----------------------------------------------------------------------------
  // Null when the row names no model and no kind: then there is nothing to say.
  function lostSentence(row, models) {
    const name = nameOf(row.id);
    const lost = isObject(models && models.lost) ? Object.values(models.lost).filter(nameable) : [];
    if (lost.length > 0) return name + " was using " + lost.map(quoted).join(" and ") + ", and it is not loaded any more";
    const unmet = listOf(models && models.unmet).filter(nameable);
    if (unmet.length === 0) return null;
    if (unmet.length === 1) return name + " needs a " + unmet[0] + " model and none is loaded";
    return name + " needs " + unmet.join(" and ") + " models and they are not loaded";
  }

  function cannotStart(id) {
    const verdict = quib.needs[id];
    return isObject(verdict) && verdict.canStart === false;
  }

  // Whether an app has models to be told about: its manifest or its verdict names the kinds it needs.
  // What a row says about models, and the Load and start it may offer, come and go with the device's
  // models, which the demo's Kemro changes every 45 s; the row keeps room for them all along.
  function needsModels(id) {
    const manifest = quib.manifests.get(id);
    const requires = isObject(manifest) && isObject(manifest.requires) ? manifest.requires : {};
    const verdict = quib.needs[id];
    return (isObject(requires.device) && listOf(requires.device.models).length > 0) ||
      (isObject(verdict) && listOf(verdict.needs).length > 0);
  }

  // App id to the height its row's notes have taken, the most so far: a warning that took two lines
  // once keeps its two lines after it goes, so its coming back moves none of the rows below.
  const notesRoom = new Map();

  function renderInstalled() {
    setText($("tally"), String(quib.running.length));
    const list = $("installed");
    const rows = quib.installed.filter((row) => isObject(row) && known(row.id));
    list.hidden = rows.length === 0;
    $("installed-empty").hidden = rows.length !== 0;
    draw(list, rows.map(installedLine));
    keepNotesRoom(list, rows);
  }

  function keepNotesRoom(list, rows) {
    const ids = new Set(rows.map((row) => String(row.id)));
    for (const id of Array.from(notesRoom.keys())) if (!ids.has(id)) notesRoom.delete(id);
    for (const line of list.children) {
      const notes = line.querySelector(".row-notes");
      // A hidden view has no heights to read; what it read when shown still holds.
      const height = notes ? notes.getBoundingClientRect().height : 0;
      if (height > (notesRoom.get(line[KEY]) || 0)) {
        notesRoom.set(line[KEY], height);
        notes.style.minHeight = height + "px";
      }
    }
  }

  function installedLine(row) {
    const id = row.id;
    const running = runningRow(id);
    const manifest = quib.manifests.get(id);
    const job = quib.working.get(id);
    const failure = quib.trouble.get(id);
    const verdict = quib.needs[id];

    const facts = [];
    const fact = (text) => facts.push(el("span", { class: "fact", text }));
    if (job) {
      fact(job.line);
    } else if (running) {
      fact(nameable(running.port) ? "Port " + running.port : "Running");
      if (typeof running.uptime === "number" && Number.isFinite(running.uptime)) fact("Up " + Math.round(running.uptime / 60) + " min");
      if (running.health === "unavailable") fact("Not answering yet");
      if (running.restartToUpdate === true) fact(nameable(running.installed) ? "Restart to reach " + running.installed : "Restart to update");
    } else {
      if (nameable(row.version)) fact("Version " + row.version);
      fact("Stopped");
    }
    if (nameable(row.updateAvailable)) fact("Update " + row.updateAvailable + " is ready");

    // After the facts, on a line of their own under the row's buttons, what comes and goes by itself:
    // the warnings about models and the failure (a refusal for a missing model goes once it is loaded).
    const notes = [];
    const unmet = running && isObject(running.models) && listOf(running.models.unmet).length > 0;
    const lost = unmet ? lostSentence(running, running.models) : null;
    if (lost !== null) notes.push(chip(lost, "bad"));
    if (!running && isObject(verdict) && verdict.canStart === false && nameable(verdict.sentence)) {
      notes.push(chip(verdict.sentence, "bad"));
    }
    if (failure) notes.push(el("span", { class: "fact bad-text", text: failure.message }));
    const modelsToTell = needsModels(id);
    let notesLine = null;
    if (modelsToTell || notes.length > 0) {
      notesLine = el("div", { class: modelsToTell ? "row-notes reserved" : "row-notes" }, notes);
      if (notesRoom.has(String(id))) notesLine.style.minHeight = notesRoom.get(String(id)) + "px";
    }

    const picture = art(manifest, "icon");
    const text = el("div", { class: "row-text" },
      el("div", { class: "row-name", text: nameable(row.name) ? row.name : id }),
      el("div", { class: "facts-line" }, facts),
      job ? progressBar("bar row-bar", job.fraction, job.line) : null);

    const actions = [];
    if (job) {
      actions.push(chip("Working"));
    } else if (running) {
      actions.push(button("Open", "small", () => open(id)),
        button("In browser", "quiet", () => openInBrowser(id)),
        button("Stop", "ghost small", () => stop(id)));
    } else if (startable(id)) {
      const loadAndStart = cannotStart(id) && verdict.canLoadAndStart === true;
      actions.push(button("Start", "small", cannotStart(id) ? null : () => start(id, null, false), cannotStart(id)));
      if (loadAndStart) actions.push(button("Load and start", "small", () => start(id, null, true)));
      // Load and start keeps its place while it is not offered, so the buttons after it never move.
      else if (modelsToTell) actions.push(el("span", { class: "btn small slot-keeper", "data-words": "Load and start", "aria-hidden": "true" }));
    } else {
      actions.push(chip("A library, nothing to start"));
    }
    if (nameable(row.updateAvailable) && !job) actions.push(button("Update", "ghost small", () => update(id)));
    actions.push(button("Log", "quiet", () => showLog(id)), button("Remove", "quiet", () => remove(id)));

    return el("div", { class: "row app-row", "data-id": id, key: id },
      el("img", { class: "row-icon", src: picture || "quib-mark.png", alt: "" }), text,
      el("div", { class: "row-actions" }, actions), notesLine);
  }

