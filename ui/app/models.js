  // ---- Models ----------------------------------------------------------------------------------
  // What each installed app declares about models, in the shape the launcher reads. An app whose
  // needs are not all model names is left out, so it has no verdict (unknown) and every other app
  // still gets its own: one unreadable manifest never refuses the whole request.
  function appNeedsList() {
    const names = (list) => (Array.isArray(list) && list.every((need) => typeof need === "string") ? list : null);
    const out = [];
    for (const row of quib.installed.filter((row) => isObject(row) && typeof row.id === "string")) {
      const manifest = quib.manifests.get(row.id);
      const device = isObject(manifest) && isObject(manifest.requires) && isObject(manifest.requires.device) ? manifest.requires.device : {};
      const needs = device.models === undefined || device.models === null ? [] : names(device.models);
      const prefers = device.prefers === undefined || device.prefers === null ? [] : names(device.prefers);
      if (needs === null || prefers === null) continue;
      const name = typeof row.name === "string" && row.name !== "" ? row.name
        : (isObject(manifest) && typeof manifest.name === "string" && manifest.name !== "" ? manifest.name : row.id);
      out.push({ id: row.id, name, needs, prefers });
    }
    return out;
  }

  // Whether the launcher read the engine's answer as a snapshot of the device: then "models" is
  // written in the snapshot's own shape. An answer it could not read is passed on as it came, and
  // drawing that as a snapshot would offer loads that cannot work.
  // A figure or name that is missing is only unknown; one of the wrong kind (units given as text)
  // is what the launcher's reader refuses.
  function isSnapshot(models) {
    const absent = (v) => v === undefined || v === null;
    const whole = (v) => absent(v) || Number.isInteger(v);
    const text = (v) => absent(v) || typeof v === "string";
    const model = (m) => isObject(m) && text(m.id) && text(m.kind) && text(m.capability) && whole(m.units) && text(m.state);
    const list = (v) => v === undefined || (Array.isArray(v) && v.every(model));
    const npu = models && models.npu;
    return isObject(models) && (npu === undefined || (isObject(npu) && whole(npu.total) && whole(npu.used) &&
      whole(npu.available))) && list(models.loaded) && list(models.downloaded);
  }

  // Takes a models answer; false when its picture of the device could not be read.
  function takeModels(answer) {
    answer = isObject(answer) ? answer : {};
    const readable = answer.models === null || answer.models === undefined || isSnapshot(answer.models);
    quib.device_models = readable && isObject(answer.models) ? answer.models : null;
    quib.shortBy = isObject(answer.shortBy) ? answer.shortBy : {};
    quib.needs = isObject(answer.needs) ? answer.needs : {};
    for (const [id, failure] of Array.from(quib.trouble)) {
      const verdict = quib.needs[id];
      if (failure.aboutModels && isObject(verdict) && verdict.canStart === true) quib.trouble.delete(id);
    }
    return readable;
  }

  const UNREADABLE_MODELS = "Your Kemro answered about its models, but the answer could not be read.";
  // What a models answer may change: takeModels's keys and the words about the answer.
  const MODELS_ANSWER = ["device_models", "shortBy", "needs", "trouble", "modelsTrouble"];

  async function readModels(fromWatch) {
    try {
      const readable = takeModels(await call(fromWatch ? "app_needs" : "quib_models", { apps: appNeedsList() }));
      quib.modelsTrouble = readable ? null : UNREADABLE_MODELS;
    } catch (error) {
      quib.modelsTrouble = sentence(error);
    }
    changed(MODELS_ANSWER);
    if (!fromWatch) return;
    try {
      await readStatusAndRedraw();
    } catch (ignored) {
      // the poll brings it later
    }
  }

  function units(n) {
    if (!nameable(n)) return "cost unknown";
    return Number(n) === 1 ? "1 NPU unit" : n + " NPU units";
  }

  function modelRow(row, loaded) {
    const id = nameable(row.id) ? String(row.id) : null;
    const short = loaded || id === null ? 0 : Number(quib.shortBy[id]) || 0;
    const facts = [
      el("span", { class: "fact", text: nameable(row.kind) ? row.kind : (nameable(row.capability) ? row.capability : "kind unknown") }),
      el("span", { class: "fact", text: units(row.units) }),
    ];
    if (loaded && nameable(row.state)) facts.push(el("span", { class: "fact", text: String(row.state) }));
    if (short !== 0) facts.push(el("span", { class: "fact bad-text", text: short + " more than are free" }));
    const actions = [];
    // A model that does not say its id cannot be asked for.
    if (!loaded && id !== null) {
      if (short !== 0) actions.push(chip("No room for it"));
      else {
        const busy = quib.loading.has(id);
        actions.push(button(busy ? "Loading" : "Load", "small", () => loadModel(row), busy, "load"));
      }
    }
    return el("div", { class: "row", key: id === null ? null : id },
      el("img", { class: "row-icon", src: "quib-mark.png", alt: "" }),
      el("div", { class: "row-text" }, el("div", { class: "row-name", text: id === null ? "" : id }), el("div", { class: "facts-line" }, facts)),
      el("div", { class: "row-actions" }, actions));
  }

  function renderModels() {
    const snapshot = quib.device_models;
    const npu = isObject(snapshot) && isObject(snapshot.npu) ? snapshot.npu : {};
    const line = $("npu-line");
    const bar = $("npu-bar");
    if (quib.modelsTrouble !== null) {
      setText(line, quib.modelsTrouble);
      fillBar(bar, 0);
    } else if (!nameable(npu.total)) {
      setText(line, "Your Kemro did not say how many NPU units it has.");
      fillBar(bar, 0);
    } else {
      setText(line, (nameable(npu.available) ? npu.available + " of " + npu.total + " free." : "Your Kemro has " + npu.total + " NPU units.") +
        " A model stays resident while it is loaded, and its units are what that costs.");
      fillBar(bar, (Number(npu.used) || 0) / Number(npu.total));
    }
    const loaded = isObject(snapshot) ? listOf(snapshot.loaded).filter(isObject) : [];
    const disk = isObject(snapshot) ? listOf(snapshot.downloaded).filter(isObject) : [];
    // Drawn from the answer alone: without a picture of the device (no Kemro on file, say) nothing is
    // loaded and nothing is on its disk, and the notes say so.
    draw($("models-loaded"), loaded.map((row) => modelRow(row, true)));
    $("models-loaded-empty").hidden = loaded.length > 0;
    setText($("models-disk-note"), disk.length > 0
      ? "These are downloaded and cost nothing until they are loaded. Loading one takes NPU units away from what is free, and anything that does not fit says so instead of offering a button."
      : "Nothing else is downloaded. KemroOS is where a model is downloaded.");
    draw($("models-disk"), disk.map((row) => modelRow(row, false)));
  }

  async function loadModel(row) {
    quib.loading.add(row.id);
    quib.modelsTrouble = null;
    changed(["loading", "modelsTrouble"]);
    try {
      if (takeModels(await call("quib_load_model", { id: row.id, apps: appNeedsList() }))) say(row.id + " is loaded on your Kemro.");
      else quib.modelsTrouble = UNREADABLE_MODELS;
    } catch (error) {
      quib.modelsTrouble = sentence(error);
    }
    quib.loading.delete(row.id);
    changed([...MODELS_ANSWER, "loading"]);
  }

