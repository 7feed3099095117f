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

  function renderInstalled() {
    setText($("tally"), String(quib.running.length));
    const list = $("installed");
    const rows = quib.installed.filter((row) => isObject(row) && known(row.id));
    list.hidden = rows.length === 0;
    $("installed-empty").hidden = rows.length !== 0;
    draw(list, rows.map(installedLine));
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
    const unmet = running && isObject(running.models) && listOf(running.models.unmet).length > 0;
    const lost = unmet ? lostSentence(running, running.models) : null;
    if (lost !== null) facts.push(chip(lost, "bad"));
    if (!running && isObject(verdict) && verdict.canStart === false && nameable(verdict.sentence)) {
      facts.push(chip(verdict.sentence, "bad"));
    }
    if (failure) facts.push(el("span", { class: "fact bad-text", text: failure.message }));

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
      if (cannotStart(id)) {
        actions.push(button("Start", "small", null, true));
        if (verdict.canLoadAndStart === true) actions.push(button("Load and start", "small", () => start(id, null, true)));
      } else {
        actions.push(button("Start", "small", () => start(id, null, false)));
      }
    } else {
      actions.push(chip("A library, nothing to start"));
    }
    if (nameable(row.updateAvailable) && !job) actions.push(button("Update", "ghost small", () => update(id)));
    actions.push(button("Log", "quiet", () => showLog(id)), button("Remove", "quiet", () => remove(id)));

    return el("div", { class: "row", "data-id": id, key: id },
      el("img", { class: "row-icon", src: picture || "quib-mark.png", alt: "" }), text,
      el("div", { class: "row-actions" }, actions));
  }

