// The main window's script. The page decides nothing about apps, the device or the launcher: it
// asks the native side, keeps the answers in one state object (`quib`) and draws from it.
// Everything that comes from outside (the engine, the catalogue, the site, the device) goes into
// the page as text, never as markup.
"use strict";

(function () {
  // ---- The bridge ------------------------------------------------------------------------------
  // The only place that touches the launcher's injected object. Everything else goes through
  // `window.quibBridge`, which a test may replace with a fake of its own.
  const native = window.__QUIB__;
  if (!native) return; // opened outside the launcher: the page stays as it is
  window.quibBridge = {
    invoke: (name, args) => native.invoke(name, args),
    listen: (name, handler) => native.listen(name, handler),
  };

  function call(name, args) {
    try {
      return Promise.resolve(window.quibBridge.invoke(name, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function listen(name, handler) {
    window.quibBridge.listen(name, (event) => {
      try {
        handler(event ? event.payload : undefined);
      } catch (error) {
        console.error(error);
      }
    });
  }

  // ---- State -----------------------------------------------------------------------------------
  const quib = {
    info: null,
    settings: { autostart: false, quibOnPath: false, manualBase: null },
    device: { configured: false, base: null },
    catalog: [],
    installed: [],
    running: [],
    manifests: new Map(),
    working: new Map(),
    device_models: null,
    needs: {},
    modelsTrouble: null,
    loading: new Set(),
    shortBy: {},
    marks: {},
    social: {},
    account: { configured: false, label: null },
    conversations: new Map(),
    socialTrouble: new Map(),
    socialWorking: new Set(),
    upgrade: null,
    trouble: new Map(),
    open: null,
  };

  let lastRead = 0;
  let toastTimer = null;
  let socialFor = "";
  let socialRead = 0;
  let chosenBase = null;
  let upgrading = false;
  let polling = false;

  const READ_AGAIN_MS = 8000;
  const SOCIAL_AGAIN_MS = 60000;
  const NEW_FOR_MS = 2592000000;

  // ---- Helpers ---------------------------------------------------------------------------------
  function $(id) {
    return document.getElementById(id);
  }

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (key === "class") node.className = value;
      else if (key === "text") node.textContent = value;
      else if (key.startsWith("on") && typeof value === "function") node.addEventListener(key.slice(2), value);
      else if (value === true) node.setAttribute(key, "");
      else node.setAttribute(key, String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function sentence(error) {
    if (error === null || error === undefined || error === "") return "Something went wrong and nothing said what.";
    if (typeof error === "string") return error;
    if (typeof error === "object" && typeof error.message === "string" && error.message !== "") return error.message;
    if (typeof error === "object") {
      try {
        return JSON.stringify(error);
      } catch (ignored) {
        return String(error);
      }
    }
    return String(error);
  }

  function say(words) {
    const toast = $("toast");
    toast.textContent = words;
    toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toast.hidden = true;
    }, 4200);
  }

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const known = (value) => value !== null && value !== undefined && value !== "";
  const percent = (fraction) => Math.round(Math.min(1, Math.max(0, Number(fraction) || 0)) * 100);

  function catalogRow(id) {
    return quib.catalog.find((row) => row && row.id === id) || null;
  }
  function installedRow(id) {
    return quib.installed.find((row) => row && row.id === id) || null;
  }
  function runningRow(id) {
    return quib.running.find((row) => row && row.id === id) || null;
  }

  function nameOf(id) {
    const row = catalogRow(id);
    if (row && known(row.name)) return row.name;
    const planted = installedRow(id);
    if (planted && known(planted.name)) return planted.name;
    return id;
  }

  // Manifests come from the catalogue; an app that is not a library has an entry to start.
  function isLibrary(manifest) {
    return isObject(manifest) && manifest.entry === null;
  }
  function startable(id) {
    const manifest = quib.manifests.get(id);
    return !manifest || !isLibrary(manifest);
  }

  // The catalogue site's origin, as the launcher reports it.
  function siteOrigin() {
    try {
      return new URL(quib.info.site).origin;
    } catch (ignored) {
      return null;
    }
  }

  // A picture address the page may show: https, an inline image, or the catalogue site itself
  // (test builds serve it over loopback http). Anything else gives no picture.
  function checkedPicture(address) {
    if (typeof address !== "string" || address === "") return null;
    if (/^data:image\//i.test(address)) return address;
    let url;
    try {
      url = new URL(address);
    } catch (ignored) {
      return null;
    }
    if (url.protocol === "https:" || (siteOrigin() !== null && url.origin === siteOrigin())) return url.href;
    return null;
  }

  function cssUrl(address) {
    const escaped = address.replace(/["\\\n\r\f]/g, (c) => "\\" + c.charCodeAt(0).toString(16) + " ");
    return 'url("' + escaped + '")';
  }

  function button(text, className, onclick, disabled) {
    return el("button", { type: "button", class: className ? "btn " + className : "btn", text, onclick, disabled: !!disabled });
  }

  function chip(text, tone) {
    return el("span", { class: tone ? "chip " + tone : "chip", text });
  }

  // ---- Views, dialogs and re-reading -----------------------------------------------------------
  const VIEWS = ["quib", "running", "models", "settings"];

  function show(view) {
    for (const name of VIEWS) $("view-" + name).hidden = name !== view;
    for (const navButton of document.querySelectorAll(".view-button")) {
      navButton.setAttribute("aria-pressed", navButton.dataset.view === view ? "true" : "false");
    }
  }

  function reread() {
    if (!quib.info) return;
    if (Date.now() - lastRead < READ_AGAIN_MS) return;
    lastRead = Date.now();
    refresh();
  }

  function openDialog(id) {
    const dialog = $(id);
    if (!dialog.open) dialog.showModal();
  }

  function closeDialog(id) {
    const dialog = $(id);
    if (dialog && dialog.open) dialog.close();
  }

  // ---- Refresh ---------------------------------------------------------------------------------
  async function refresh() {
    const answers = await Promise.allSettled([call("quib_list"), call("quib_status"), call("device_current")]);
    const failed = answers.find((answer) => answer.status === "rejected");
    if (failed) {
      $("catalog-empty-note").textContent = sentence(failed.reason);
      quib.catalog = [];
    } else {
      const [list, status, device] = answers.map((answer) => answer.value);
      quib.catalog = listOf(list && list.catalog);
      quib.installed = listOf(list && list.installed);
      quib.running = listOf(status && status.running);
      if (isObject(device)) quib.device = device;
    }

    const banner = $("device-banner");
    const wasShown = !banner.hidden;
    banner.hidden = quib.device.configured === true;
    if (!banner.hidden && !wasShown) lookForKemros();

    lastRead = Date.now();
    await readMarks();
    readSocial();
    renderCatalog();
    renderInstalled();
    renderSettings();

    const missing = quib.catalog.filter((row) => row && known(row.id) && !quib.manifests.has(row.id));
    if (missing.length > 0) {
      await Promise.allSettled(missing.map((row) =>
        call("quib_manifest", { id: row.id }).then((manifest) => {
          if (isObject(manifest)) quib.manifests.set(row.id, manifest);
        })));
      renderCatalog();
      renderInstalled();
    }

    await readModels(false);
  }

  // The status poll: only the running list, never while a job works, one at a time.
  async function poll() {
    if (quib.working.size > 0 || polling) return;
    polling = true;
    try {
      const status = await call("quib_status");
      quib.running = listOf(status && status.running);
      renderInstalled();
      if (quib.open !== null) renderCardState();
    } catch (ignored) {
      // the next tick tries again
    } finally {
      polling = false;
    }
  }

  // ---- Catalogue grid --------------------------------------------------------------------------
  function art(manifest, which) {
    const media = isObject(manifest) && isObject(manifest.media) ? manifest.media : null;
    const path = media ? media[which] : null;
    if (typeof path !== "string" || path === "") return null;
    const full = path.startsWith("http") ? path : (quib.info && quib.info.site ? quib.info.site : "") + path;
    return checkedPicture(full);
  }

  function badge(row, manifest) {
    if (row && (row.release === "none" || row.release === "pending")) return { text: "No release yet", tone: "" };
    if (isObject(manifest)) {
      if (manifest.entry === null) return { text: "Library", tone: "" };
      if (manifest.verified === true) return { text: "Reviewed", tone: "good" };
      const added = typeof manifest.addedAt === "string" ? Date.parse(manifest.addedAt) : NaN;
      if (!Number.isNaN(added) && Date.now() - added < NEW_FOR_MS) return { text: "New", tone: "warm" };
    }
    return null;
  }

  function seedStack(social) {
    if (!isObject(social) || !isObject(social.stack)) return null;
    const stack = social.stack;
    const pile = el("span", { class: "pile" });
    if (stack.kind === "none") {
      pile.append(el("span", { class: "pile-row" }, el("span", { class: "seed hollow" })));
    } else {
      // The first row is the bottom one: the pile builds upward.
      for (const count of listOf(stack.rows).slice().reverse()) {
        const line = el("span", { class: "pile-row" });
        for (let i = 0; i < Number(count); i += 1) line.append(el("span", { class: "seed" }));
        pile.append(line);
      }
    }
    const words = typeof stack.words === "string" ? stack.words : "";
    const whole = el("span", { class: "seeds", title: words || null, "aria-label": words || null, role: "img" }, pile);
    if (stack.kind === "none") whole.append(el("span", { class: "seed-words", text: words }));
    else if (known(stack.number)) whole.append(el("span", { class: "seed-number", text: String(stack.number) }));
    return whole;
  }

  function renderCatalog() {
    const grid = $("catalog");
    grid.replaceChildren();
    const rows = quib.catalog.filter((row) => isObject(row) && row.release !== "none");
    grid.hidden = rows.length === 0;
    $("catalog-empty").hidden = rows.length !== 0;
    const tiles = [];
    for (const row of rows) tiles.push(tile(row));
    grid.append(...tiles);
  }

  function tile(row) {
    const manifest = quib.manifests.get(row.id);
    const marks = marksOf(row.id);

    const artBox = el("div", { class: "tile-art" }, tileCorners(marks));
    const header = art(manifest, "header");
    if (header) artBox.style.backgroundImage = cssUrl(header);
    const icon = art(manifest, "icon");
    if (icon) artBox.append(el("img", { class: "tile-icon", src: icon, alt: "" }));

    const version = known(row.installed) ? "Planted " + row.installed : row.version;
    const seeds = el("span", { class: "tile-seeds" });
    drawPile(seeds, quib.social[row.id]);
    return el("button", { type: "button", class: "tile", "data-id": row.id, onclick: () => openCard(row.id) },
      artBox,
      el("span", { class: "tile-body" },
        el("span", { class: "tile-name", text: known(row.name) ? row.name : row.id }),
        el("span", { class: "tile-pitch", text: known(row.pitch) ? row.pitch : "" })),
      el("span", { class: "tile-foot" },
        known(version) ? chip(String(version)) : null,
        seeds,
        tileBadge(row, manifest, marks),
        el("span", { class: "tile-label", text: known(row.installed) ? "Open the card" : "Plant it" })));
  }

  function marksOf(id) {
    return isObject(quib.marks[id]) ? quib.marks[id] : {};
  }

  // The New corner on the left, the Update corner on the right.
  function tileCorners(marks) {
    return [
      marks.fresh === true ? el("span", { class: "corner new", text: "New" }) : null,
      known(marks.update) ? el("span", { class: "corner update", text: "Update available" }) : null,
    ];
  }

  // The badge chip; a New corner already says "New".
  function tileBadge(row, manifest, marks) {
    const tag = badge(row, manifest);
    if (!tag || (marks.fresh === true && tag.text === "New")) return null;
    const made = chip(tag.text, tag.tone);
    made.classList.add("tile-badge");
    return made;
  }

  // The seed pile and the comment count of one tile, drawn into their place only when they changed.
  function drawPile(place, social) {
    const pile = seedStack(social);
    const said = isObject(social) && Number.isSafeInteger(social.comments) && social.comments > 0 ? social.comments : 0;
    const drawn = pile ? JSON.stringify([social.stack, said]) : "";
    if (place.dataset.drawn === drawn) return;
    place.dataset.drawn = drawn;
    const comments = said > 0 ? el("span", { class: "tile-comments", text: said === 1 ? "1 comment" : said + " comments" }) : null;
    place.replaceChildren(...[pile, pile ? comments : null].filter(Boolean));
    place.hidden = !pile;
  }

  function tileOf(id) {
    return Array.from($("catalog").children).find((node) => node.dataset.id === id) || null;
  }

  // After a card was opened: its tile's corners and badge change in place, so the tile keeps focus.
  function redrawTileMarks(id) {
    const node = tileOf(id);
    const row = catalogRow(id);
    if (!node || !row) return;
    const marks = marksOf(id);
    const artBox = node.querySelector(".tile-art");
    for (const corner of artBox.querySelectorAll(".corner")) corner.remove();
    artBox.prepend(...tileCorners(marks).filter(Boolean));
    const foot = node.querySelector(".tile-foot");
    const old = foot.querySelector(".tile-badge");
    const next = tileBadge(row, quib.manifests.get(id), marks);
    if (old && next) old.replaceWith(next);
    else if (old) old.remove();
    else if (next) foot.querySelector(".tile-label").before(next);
  }

  // When counts arrive: only the piles of the tiles already drawn change.
  function redrawPiles() {
    for (const node of $("catalog").children) {
      const place = node.querySelector(".tile-seeds");
      if (place) drawPile(place, quib.social[node.dataset.id]);
    }
  }

  async function readMarks() {
    if (quib.catalog.length === 0) {
      quib.marks = {};
      return;
    }
    const rows = quib.catalog.filter(isObject).map((row) => {
      const planted = installedRow(row.id);
      return {
        id: row.id,
        version: known(row.version) ? row.version : null,
        installed: known(row.installed) ? row.installed : null,
        updateAvailable: planted && known(planted.updateAvailable) ? planted.updateAvailable : null,
      };
    });
    try {
      const answer = await call("catalog_marks", { rows });
      quib.marks = isObject(answer) ? answer : {};
    } catch (ignored) {
      quib.marks = {};
    }
  }

  function readSocial() {
    if (quib.catalog.length === 0) return;
    const ids = quib.catalog.filter(isObject).map((row) => row.id);
    const joined = ids.join(",");
    if (joined === socialFor && Date.now() - socialRead < SOCIAL_AGAIN_MS) return;
    socialFor = joined;
    socialRead = Date.now();
    call("social_counts", { ids }).then((answer) => {
      quib.social = isObject(answer) ? answer : {};
      redrawPiles();
    }, () => {
      socialFor = "";
    });
  }

  // ---- Running rows ----------------------------------------------------------------------------
  function lostSentence(row, models) {
    const name = nameOf(row.id);
    const lost = isObject(models && models.lost) ? Object.values(models.lost).filter(known) : [];
    if (lost.length > 0) return name + " was using " + lost.join(" and ") + ", and it is not loaded any more";
    const unmet = listOf(models && models.unmet).filter(known);
    if (unmet.length === 1) return name + " needs a " + unmet[0] + " model and none is loaded";
    return name + " needs " + unmet.join(" and ") + " models and they are not loaded";
  }

  function cannotStart(id) {
    const verdict = quib.needs[id];
    return isObject(verdict) && verdict.canStart === false;
  }

  function renderInstalled() {
    $("tally").textContent = String(quib.running.length);
    const list = $("installed");
    list.replaceChildren();
    list.hidden = quib.installed.length === 0;
    $("installed-empty").hidden = quib.installed.length !== 0;
    for (const row of quib.installed) {
      if (isObject(row)) list.append(installedLine(row));
    }
  }

  function installedLine(row) {
    const id = row.id;
    const running = runningRow(id);
    const manifest = quib.manifests.get(id);
    const job = quib.working.get(id);
    const failure = quib.trouble.get(id);
    const verdict = quib.needs[id];

    const facts = el("div", { class: "facts-line" });
    const fact = (text) => facts.append(el("span", { class: "fact", text }));
    if (job) {
      fact(job.line);
    } else if (running) {
      fact(known(running.port) ? "Port " + running.port : "Running");
      if (typeof running.uptime === "number") fact("Up " + Math.round(running.uptime / 60) + " min");
      if (running.health === "unavailable") fact("Not answering yet");
      if (running.restartToUpdate === true) fact(known(running.installed) ? "Restart to reach " + running.installed : "Restart to reach");
    } else {
      if (known(row.version)) fact("Version " + row.version);
      fact("Stopped");
    }
    if (known(row.updateAvailable)) fact("Update " + row.updateAvailable + " is ready");
    if (running && isObject(running.models) && listOf(running.models.unmet).length > 0) {
      facts.append(chip(lostSentence(running, running.models), "bad"));
    }
    if (!running && isObject(verdict) && verdict.canStart === false && known(verdict.sentence)) {
      facts.append(chip(verdict.sentence, "bad"));
    }
    if (failure) facts.append(el("span", { class: "fact bad-text", text: failure.message }));

    const picture = art(manifest, "icon");
    const text = el("div", { class: "row-text" },
      el("div", { class: "row-name", text: known(row.name) ? row.name : id }), facts);
    if (job) text.append(el("div", { class: "bar row-bar" }, barFill(job.fraction)));

    const actions = el("div", { class: "row-actions" });
    if (job) {
      actions.append(chip("Working"));
    } else if (running) {
      actions.append(button("Open", "small", () => open(id)),
        button("In browser", "quiet", () => openInBrowser(id)),
        button("Stop", "ghost small", () => stop(id)));
    } else if (startable(id)) {
      if (cannotStart(id)) {
        actions.append(button("Start", "small", null, true));
        if (verdict.canLoadAndStart === true) actions.append(button("Load and start", "small", () => start(id, null, true)));
      } else {
        actions.append(button("Start", "small", () => start(id, null, false)));
      }
    } else {
      actions.append(chip("A library, nothing to start"));
    }
    if (known(row.updateAvailable) && !job) actions.append(button("Update", "ghost small", () => update(id)));
    actions.append(button("Log", "quiet", () => showLog(id)), button("Remove", "quiet", () => remove(id)));

    return el("div", { class: "row", "data-id": id },
      el("img", { class: "row-icon", src: picture || "quib-mark.png", alt: "" }), text, actions);
  }

  function barFill(fraction) {
    const fill = el("div", { class: "bar-fill" });
    fill.style.width = percent(fraction) + "%";
    return fill;
  }

  // ---- The app card ----------------------------------------------------------------------------
  function needsSentence(manifest) {
    const requires = isObject(manifest.requires) ? manifest.requires : {};
    const parts = [];
    if (known(requires.python)) parts.push("Python " + requires.python + " or newer");
    const ports = listOf(requires.ports).filter(known);
    if (ports.length === 1) parts.push("port " + ports[0]);
    else if (ports.length > 1) parts.push("ports " + ports.join(", "));
    const device = isObject(requires.device) ? requires.device : {};
    const kinds = listOf(device.models).filter(known);
    if (kinds.length > 0) parts.push("your Kemro, for " + kinds.join(", "));
    if (known(device.npuUnits)) parts.push(device.npuUnits + " NPU units");
    const python = quib.info && known(quib.info.python) ? " " + quib.info.python : "";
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
      redrawTileMarks(id);
      call("card_seen", { id, version: row && known(row.version) ? row.version : null }).catch(() => {});
    }

    $("card-icon").src = "quib-mark.png";
    $("card-name").textContent = row && known(row.name) ? row.name : nameOf(id);
    $("card-line").textContent = "";
    $("card-pitch").textContent = row && known(row.pitch) ? row.pitch : "";
    $("card-needs").textContent = "Reading the catalog.";
    $("card-perms").textContent = "";
    $("card-desc").textContent = "";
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
        if (quib.open === id) $("card-needs").textContent = sentence(error);
        return;
      }
    }
    if (quib.open !== id || !manifest) return;

    const icon = art(manifest, "icon");
    if (icon) $("card-icon").src = icon;
    if (known(manifest.name)) $("card-name").textContent = manifest.name;
    const line = [];
    if (known(manifest.version)) line.push("Version " + manifest.version);
    if (isObject(manifest.author) && known(manifest.author.name)) line.push("by " + manifest.author.name);
    if (known(manifest.license)) line.push(manifest.license);
    $("card-line").textContent = line.join(" · ");
    if (known(manifest.pitch)) $("card-pitch").textContent = manifest.pitch;
    $("card-desc").textContent = known(manifest.description) ? manifest.description : (known(manifest.pitch) ? manifest.pitch : "");
    $("card-needs").textContent = needsSentence(manifest);
    $("card-perms").textContent = permissionsSentence(manifest);
    renderCardState();
  }

  function renderCardState() {
    const id = quib.open;
    if (id === null) return;
    const job = quib.working.get(id);

    // Progress and the failure box come first.
    $("card-progress").hidden = !job;
    if (job) {
      $("card-bar").style.width = percent(job.fraction) + "%";
      $("card-step").textContent = job.line;
    }
    renderCardTrouble(id);

    const actions = $("card-actions");
    actions.replaceChildren();
    if (job) {
      actions.append(chip(job.line));
      return;
    }
    renderCardPort(id);
    renderCardModels(id);

    const planted = installedRow(id);
    if (!planted) {
      const row = catalogRow(id);
      if (row && row.release === "ready") actions.append(button("Plant it", "", () => install(id)));
      else actions.append(button("No release yet", "", null, true));
      return;
    }
    if (runningRow(id)) {
      actions.append(button("Open", "", () => open(id)),
        button("In browser", "quiet", () => openInBrowser(id)),
        button("Stop", "ghost", () => stop(id)));
    } else if (startable(id)) {
      if (cannotStart(id)) {
        actions.append(button("Start", "", null, true));
        if (quib.needs[id].canLoadAndStart === true) actions.append(button("Load and start", "", () => start(id, null, true)));
      } else {
        actions.append(button("Start", "", () => start(id, null, false)));
      }
    } else {
      actions.append(chip("A library, so there is nothing to start"));
    }
    if (known(planted.updateAvailable)) actions.append(button("Update to " + planted.updateAvailable, "ghost", () => update(id)));
    actions.append(button("Remove", "quiet", () => remove(id)));
  }

  function renderCardTrouble(id) {
    const failure = quib.trouble.get(id);
    const box = $("card-trouble");
    box.hidden = !failure;
    const actions = $("card-trouble-actions");
    actions.replaceChildren();
    if (!failure) return;
    $("card-trouble-head").textContent = failure.head;
    $("card-trouble-text").textContent = failure.also ? failure.message + " " + failure.also : failure.message;
    if (failure.offerPort !== null) {
      const field = el("input", { type: "number", class: "port-field", min: "1", max: "65535", "aria-label": "Port" });
      field.value = String(failure.offerPort);
      actions.append(field, button("Try that port", "small", () => {
        const port = Number.parseInt(field.value, 10);
        start(id, Number.isInteger(port) ? port : null, false);
      }));
    }
    if (failure.offerLog) actions.append(button("Show the log", "ghost small", () => showLog(id)));
    actions.append(button("Put it away", "quiet", () => {
      quib.trouble.delete(id);
      renderCardState();
      renderInstalled();
    }));
  }

  function renderCardPort(id) {
    const line = $("card-port");
    const running = runningRow(id);
    const planted = installedRow(id);
    const usual = running && known(running.usualPort) ? running.usualPort : (planted && known(planted.usualPort) ? planted.usualPort : null);
    const manifest = quib.manifests.get(id);
    const requires = isObject(manifest) && isObject(manifest.requires) ? manifest.requires : null;
    const asked = requires ? listOf(requires.ports) : [];
    if (usual === null || !requires || asked.includes(usual)) {
      line.hidden = true;
      return;
    }
    line.textContent = asked.length > 0
      ? "It usually comes up on port " + usual + " rather than the " + asked[0] + " it asks for, because that is where it ran last."
      : "It usually comes up on port " + usual + ", because that is where it ran last.";
    line.hidden = false;
  }

  function renderCardModels(id) {
    const box = $("card-models");
    box.replaceChildren();
    const verdict = quib.needs[id];
    const needs = isObject(verdict) ? listOf(verdict.needs).filter(isObject) : [];
    const prefers = isObject(verdict) ? listOf(verdict.prefers).filter(isObject) : [];
    box.hidden = needs.length === 0 && prefers.length === 0;
    if (box.hidden) return;
    for (const check of needs) {
      if (check.loaded === true) box.append(chip(check.kind + ", loaded", "good"));
      else if (check.loaded === false) box.append(chip(check.kind + ", not loaded", "bad"));
      else box.append(chip(String(check.kind)));
    }
    if (prefers.length > 0) {
      box.append(chip("Better with"));
      for (const check of prefers) {
        box.append(check.loaded === true ? chip(check.kind + ", loaded", "good") : chip(String(check.kind)));
      }
    }
    if (known(verdict.sentence)) box.append(el("span", { class: "bad-text", text: verdict.sentence }));
  }

  // ---- Seeds and comments on the card ----------------------------------------------------------
  function socialSignInLine() {
    return el("div", { class: "sign-in" },
      el("span", { text: "Sign in with a quib token in Settings to give seeds and comment" }),
      button("Open Settings", "ghost small", openQuibSettings));
  }

  function socialProblem(problem) {
    if (problem.state === "signedOut") return socialSignInLine();
    const box = el("div", { class: "social-problem" }, el("span", { class: "bad-text", text: problem.message }));
    if (problem.state === "unverified") {
      box.append(button("Open quib account", "ghost small", () => {
        call("open_external", { url: (quib.info && quib.info.site ? quib.info.site : "") + "/account/" }).catch((error) => say(sentence(error)));
      }));
    }
    return box;
  }

  function commentWhen(at) {
    const when = typeof at === "string" || typeof at === "number" ? new Date(at) : null;
    return when && !Number.isNaN(when.getTime()) ? when.toLocaleString() : "";
  }

  function openQuibSettings() {
    closeDialog("card");
    show("settings");
    $("quib-account-settings").scrollIntoView({ behavior: "smooth" });
    if (!quib.account.configured) $("quib-token").focus();
  }

  function renderCardSocial() {
    const id = quib.open;
    const seeds = $("card-seeds");
    const comments = $("card-comments");
    seeds.replaceChildren();
    comments.replaceChildren();
    if (id === null) return;
    if (!quib.account.configured) {
      seeds.append(socialSignInLine());
      comments.append(socialSignInLine());
      return;
    }
    const busy = quib.socialWorking.has(id);
    const view = quib.conversations.get(id);
    if (view) {
      seeds.append(el("div", { class: "seeds-head" }, seedStack(view), el("h3", { text: "Seeds" })),
        button(view.mine === true ? "Seed given" : "Give a seed", view.mine === true ? "ghost" : "", () => toggleSeed(id), busy));
      const list = listOf(view.comments).filter(isObject);
      if (list.length === 0) comments.append(el("p", { class: "note", text: "No comments yet." }));
      for (const comment of list) {
        const author = isObject(comment.author) ? comment.author : {};
        const who = known(author.handle) ? "@" + author.handle : (known(author.name) ? String(author.name) : "");
        comments.append(el("div", { class: "comment" },
          el("div", { class: "comment-head" }, el("strong", { text: who }), el("span", { class: "note", text: commentWhen(comment.at) })),
          el("p", { text: typeof comment.text === "string" ? comment.text : "" })));
      }
    } else {
      seeds.append(chip(busy ? "Reading" : "Not read"));
    }
    const field = el("textarea", { class: "comment-field", maxlength: "1000", placeholder: "Leave a comment", "aria-label": "Comment" });
    comments.append(el("div", { class: "comment-form" }, field, button("Post", "small", () => postComment(id, field), busy)));
    const problem = quib.socialTrouble.get(id);
    if (problem) comments.append(socialProblem(problem));
  }

  async function socialRequest(id, name, args) {
    quib.socialWorking.add(id);
    renderCardSocial();
    let reply = null;
    try {
      reply = await call(name, args);
      acceptSocial(id, reply);
    } catch (error) {
      quib.socialTrouble.set(id, { state: "error", message: sentence(error) });
    }
    quib.socialWorking.delete(id);
    if (quib.open === id) renderCardSocial();
    return reply;
  }

  function readCardSocial(id) {
    if (quib.socialWorking.has(id) || !quib.account.configured) return;
    socialRequest(id, "quib_social", { id });
  }

  function toggleSeed(id) {
    if (quib.socialWorking.has(id)) return;
    socialRequest(id, "quib_seed_toggle", { id });
  }

  async function postComment(id, field) {
    if (quib.socialWorking.has(id)) return;
    const text = field.value.trim();
    if (text === "") {
      quib.socialTrouble.set(id, { state: "error", message: "Write a comment first." });
      if (quib.open === id) renderCardSocial();
      return;
    }
    const reply = await socialRequest(id, "quib_comment", { id, text });
    if (isObject(reply) && reply.state === "ok") say("Comment posted.");
  }

  function acceptSocial(id, reply) {
    if (isObject(reply) && reply.state === "ok" && isObject(reply.social)) {
      const social = reply.social;
      quib.conversations.set(id, social);
      quib.socialTrouble.delete(id);
      quib.social[id] = { seeds: social.seeds, comments: listOf(social.comments).length, stack: social.stack };
      redrawPiles();
    } else {
      const state = isObject(reply) ? reply.state : undefined;
      const message = isObject(reply) && known(reply.message) ? reply.message : "That did not work.";
      quib.socialTrouble.set(id, { state, message });
      if (state === "signedOut") {
        quib.account = { configured: false, label: null };
        renderSettings();
      }
    }
    if (quib.open === id) renderCardSocial();
  }

  // ---- Jobs ------------------------------------------------------------------------------------
  function readTrouble(id, error) {
    const trouble = isObject(error) && isObject(error.trouble) ? error.trouble : {};
    quib.trouble.set(id, {
      message: sentence(error),
      head: known(trouble.head) ? trouble.head : "That did not work",
      also: known(trouble.also) ? trouble.also : "",
      offerPort: Number.isInteger(trouble.offerPort) ? trouble.offerPort : null,
      offerLog: trouble.offerLog === true,
      aboutModels: false,
    });
  }

  function beginJob(id, line, fraction) {
    quib.trouble.delete(id);
    quib.working.set(id, { line, fraction });
    renderCardState();
    renderInstalled();
  }

  async function endJob(id) {
    quib.working.delete(id);
    await refresh();
    renderCardState();
  }

  // "Name is on 1.2.0." - a missing figure is left out rather than shown as "undefined".
  function withFigure(before, figure, after) {
    return known(figure) ? before + " " + figure + after : before + after;
  }

  async function install(id) {
    beginJob(id, "Looking it up in the catalog", 0.05);
    try {
      await call("quib_install", { id });
      say(nameOf(id) + " is planted.");
    } catch (error) {
      readTrouble(id, error);
    }
    await endJob(id);
  }

  async function update(id) {
    beginJob(id, "Looking it up in the catalog", 0.05);
    try {
      const answer = await call("quib_update", { id });
      if (isObject(answer) && answer.updated === true) say(withFigure(nameOf(id) + " is on", answer.version, "."));
      else say(nameOf(id) + " was already up to date.");
    } catch (error) {
      readTrouble(id, error);
    }
    await endJob(id);
  }

  function loadedSentence(loaded) {
    const ids = listOf(loaded).map((entry) => (isObject(entry) ? entry.id : entry)).filter(known);
    return ids.length > 0 ? " It loaded " + ids.join(" and ") + " on your Kemro first." : "";
  }

  async function start(id, port, load) {
    const name = nameOf(id);
    beginJob(id, load ? "Loading what it needs, then starting" : "Starting", 0.5);
    try {
      const answer = await call("quib_start", { id, port: Number.isInteger(port) ? port : null, load: load === true });
      if (isObject(answer) && answer.started === false) {
        const kinds = listOf(answer.missing).map((entry) => (isObject(entry) ? entry.kind : entry)).filter(known);
        let message = name + " needs " + kinds.join(" and ") + " on your Kemro, and it is not loaded.";
        if (load) {
          message += " The quib tried to load one first and could not, so either your Kemro has no model of that kind or none of them fits in the NPU units that are free.";
        }
        quib.trouble.set(id, { message, head: "That did not work", also: "", offerPort: null, offerLog: false, aboutModels: true });
        await readModels(true);
      } else if (isObject(answer) && answer.already === true) {
        say(name + " was already running.");
      } else {
        const port = isObject(answer) ? answer.port : null;
        const where = known(port) ? name + " is running on port " + port + "." : name + " is running.";
        say(where + loadedSentence(answer && answer.loaded));
      }
    } catch (error) {
      readTrouble(id, error);
    }
    await endJob(id);
  }

  async function stop(id) {
    try {
      await call("quib_stop", { id });
      say(nameOf(id) + " is stopped.");
    } catch (error) {
      readTrouble(id, error);
    }
    await refresh();
    renderCardState();
  }

  async function remove(id) {
    const name = nameOf(id);
    try {
      const answer = await call("quib_remove", { id, purge: false });
      say(typeof answer === "string" && answer.trim() !== "" ? answer : name + " is removed.");
      quib.trouble.delete(id);
      if (quib.open === id) closeDialog("card");
    } catch (error) {
      readTrouble(id, error);
      renderCardState();
    }
    await refresh();
    renderCardState();
  }

  async function open(id) {
    try {
      const answer = await call("open_app", { id, name: nameOf(id) });
      if (isObject(answer) && answer.where === "browser") say(nameOf(id) + " is open in your browser.");
    } catch (error) {
      readTrouble(id, error);
      renderCardState();
      renderInstalled();
      say(sentence(error));
    }
  }

  function openInBrowser(id) {
    const row = runningRow(id);
    if (!row || !known(row.url)) {
      say("That app has not said which port it took yet.");
      return;
    }
    call("open_external", { url: row.url }).catch((error) => say(sentence(error)));
  }

  async function showLog(id) {
    $("logs-name").textContent = nameOf(id) + " · quib.log";
    const body = $("logs-body");
    try {
      const text = await call("quib_log", { id, lines: 60 });
      body.textContent = typeof text === "string" && text !== "" ? text : "The log is empty.";
    } catch (error) {
      body.textContent = sentence(error);
    }
    openDialog("logs");
  }

  function onInstallStep(payload) {
    if (!isObject(payload) || typeof payload.id !== "string") return;
    const job = quib.working.get(payload.id);
    // A step for an app with no job on the page is late news: nothing changes.
    if (!job) return;
    const fraction = Number(payload.fraction);
    if (!Number.isFinite(fraction) || job.fraction > fraction) return;
    quib.working.set(payload.id, { line: typeof payload.line === "string" ? payload.line : job.line, fraction });
    if (quib.open === payload.id) renderCardState();
    renderInstalled();
  }

  // ---- The device ------------------------------------------------------------------------------
  const VIA_WORDS = { cable: "over the USB cable", network: "on this network", "KemroOS client": "through the KemroOS client" };

  async function lookForKemros() {
    const box = $("device-found");
    box.replaceChildren(el("p", { text: "Looking on every USB cable, on this network, and at the KemroOS client." }));
    let answer;
    try {
      answer = await call("device_find");
    } catch (error) {
      box.replaceChildren(el("p", { text: sentence(error) }));
      return;
    }
    answer = isObject(answer) ? answer : {};
    box.replaceChildren();
    if (answer.blocked === true) {
      box.append(el("div", { class: "trouble" },
        el("h3", { text: "macOS has not let this app onto your local network yet" }),
        el("p", { text: "A box asking about it appears the first time the quib looks. If you have not answered it, answer it and press Look again. If you said no, it is System Settings, then Privacy and Security, then Local Network, then Kemro App Quib." }),
        el("p", { class: "note", text: withFigure("The quib was looking with", answer.python, ".") })));
    }
    if (answer.unsupported === true) {
      box.append(el("p", { text: "The quib inside this copy of the launcher is older than the command that looks for a Kemro. Type the address in yourself for now; the next launcher update carries a quib that can look." }));
      $("device-manual").hidden = false;
      $("device-key-step").hidden = false;
      return;
    }
    const found = listOf(answer.found).filter(isObject);
    if (found.length === 0) {
      if (answer.blocked !== true) {
        box.append(el("p", { text: "No Kemro answered. Switch it on, plug the cable in or put it on this network, then press Look again. You can also type its address in yourself." }));
      }
      return;
    }
    for (const row of found) {
      const via = Object.prototype.hasOwnProperty.call(VIA_WORDS, row.via) ? VIA_WORDS[row.via] : row.via;
      const facts = [[row.address, via].filter(known).join(", ")];
      if (known(row.serial)) facts.push(String(row.serial));
      box.append(el("div", { class: "row" },
        el("img", { class: "row-icon", src: "quib-mark.png", alt: "" }),
        el("div", { class: "row-text" },
          el("div", { class: "row-name", text: known(row.name) ? row.name : "A Kemro" }),
          el("div", { class: "facts-line" }, facts.map((text) => el("span", { class: "fact", text })))),
        el("div", { class: "row-actions" }, button("Use this one", "small", () => useKemro(row)))));
    }
  }

  function useKemro(row) {
    chosenBase = known(row.base) ? row.base : null;
    $("device-base").value = chosenBase || "";
    const who = known(row.name) ? row.name : (known(row.serial) ? row.serial : row.address);
    $("device-key-label").textContent = withFigure("API key for", who, "");
    $("device-key-step").hidden = false;
    $("device-key").focus();
  }

  function toggleManual() {
    const step = $("device-manual");
    step.hidden = !step.hidden;
    if (!step.hidden) {
      $("device-key-step").hidden = false;
      $("device-key-label").textContent = "API key for your Kemro";
      $("device-base").focus();
    }
  }

  async function saveDevice() {
    const base = ($("device-base").value || chosenBase || "").trim();
    const key = $("device-key").value;
    if (base === "") {
      say("Pick a Kemro, or type its address in yourself.");
      return;
    }
    if (key.trim() === "") {
      say("Paste the key. It is in KemroOS, under Settings, API Key.");
      return;
    }
    try {
      const answer = await call("device_save", { base, key });
      if (isObject(answer)) quib.device = answer;
      $("device-key").value = "";
      say("Saved. The key is on this computer now, and it is not shown again.");
      await refresh();
    } catch (error) {
      say(sentence(error));
    }
  }

  // ---- Models ----------------------------------------------------------------------------------
  function appNeedsList() {
    return quib.installed.filter(isObject).map((row) => {
      const manifest = quib.manifests.get(row.id);
      const device = isObject(manifest) && isObject(manifest.requires) && isObject(manifest.requires.device) ? manifest.requires.device : {};
      const name = known(row.name) ? row.name : (isObject(manifest) && known(manifest.name) ? manifest.name : row.id);
      return { id: row.id, name, needs: listOf(device.models), prefers: listOf(device.prefers) };
    });
  }

  function takeModels(answer) {
    answer = isObject(answer) ? answer : {};
    quib.device_models = isObject(answer.models) ? answer.models : null;
    quib.shortBy = isObject(answer.shortBy) ? answer.shortBy : {};
    quib.needs = isObject(answer.needs) ? answer.needs : {};
    for (const [id, failure] of Array.from(quib.trouble)) {
      const verdict = quib.needs[id];
      if (failure.aboutModels && isObject(verdict) && verdict.canStart === true) quib.trouble.delete(id);
    }
  }

  async function readModels(fromWatch) {
    try {
      takeModels(await call(fromWatch ? "app_needs" : "quib_models", { apps: appNeedsList() }));
      quib.modelsTrouble = null;
    } catch (error) {
      quib.modelsTrouble = sentence(error);
    }
    renderModels();
    renderInstalled();
    if (quib.open !== null) renderCardState();
    if (!fromWatch) return;
    try {
      const status = await call("quib_status");
      quib.running = listOf(status && status.running);
      renderInstalled();
      if (quib.open !== null) renderCardState();
    } catch (ignored) {
      // the poll brings it later
    }
  }

  function units(n) {
    if (n === null || n === undefined) return "cost unknown";
    return Number(n) === 1 ? "1 NPU unit" : n + " NPU units";
  }

  function modelRow(row, loaded) {
    const short = loaded ? 0 : Number(quib.shortBy[row.id]) || 0;
    const facts = el("div", { class: "facts-line" },
      el("span", { class: "fact", text: known(row.kind) ? row.kind : (known(row.capability) ? row.capability : "kind unknown") }),
      el("span", { class: "fact", text: units(row.units) }));
    if (loaded && known(row.state)) facts.append(el("span", { class: "fact", text: String(row.state) }));
    if (short !== 0) facts.append(el("span", { class: "fact bad-text", text: short + " more than are free" }));
    const actions = el("div", { class: "row-actions" });
    if (!loaded) {
      if (short !== 0) actions.append(chip("No room for it"));
      else {
        const busy = quib.loading.has(row.id);
        actions.append(button(busy ? "Loading" : "Load", "small", () => loadModel(row), busy));
      }
    }
    return el("div", { class: "row" }, el("img", { class: "row-icon", src: "quib-mark.png", alt: "" }),
      el("div", { class: "row-text" }, el("div", { class: "row-name", text: String(row.id) }), facts), actions);
  }

  function renderModels() {
    const snapshot = quib.device_models;
    const npu = isObject(snapshot) && isObject(snapshot.npu) ? snapshot.npu : {};
    const bar = $("npu-bar");
    if (quib.modelsTrouble !== null) {
      $("npu-line").textContent = quib.modelsTrouble;
      bar.style.width = "0%";
    } else if (!known(npu.total) || !snapshot) {
      $("npu-line").textContent = snapshot ? "Your Kemro did not say how many NPU units it has." : "Asking your Kemro.";
      bar.style.width = "0%";
    } else {
      $("npu-line").textContent = (known(npu.available) ? npu.available + " of " : "") + npu.total +
        " free. A model stays resident while it is loaded, and its units are what that costs.";
      bar.style.width = percent((Number(npu.used) || 0) / Number(npu.total)) + "%";
    }
    const loaded = isObject(snapshot) ? listOf(snapshot.loaded).filter(isObject) : [];
    const disk = isObject(snapshot) ? listOf(snapshot.downloaded).filter(isObject) : [];
    $("models-loaded").replaceChildren(...loaded.map((row) => modelRow(row, true)));
    $("models-loaded-empty").hidden = !snapshot || loaded.length > 0;
    if (snapshot) {
      $("models-disk-note").textContent = disk.length > 0
        ? "These are downloaded and cost nothing until they are loaded. Loading one takes NPU units away from what is free, and anything that does not fit says so instead of offering a button."
        : "Nothing else is downloaded. KemroOS is where a model is downloaded.";
    }
    $("models-disk").replaceChildren(...disk.map((row) => modelRow(row, false)));
  }

  async function loadModel(row) {
    quib.loading.add(row.id);
    quib.modelsTrouble = null;
    renderModels();
    try {
      takeModels(await call("quib_load_model", { id: row.id, apps: appNeedsList() }));
      say(row.id + " is loaded on your Kemro.");
    } catch (error) {
      quib.modelsTrouble = sentence(error);
    }
    quib.loading.delete(row.id);
    renderModels();
    renderInstalled();
    if (quib.open !== null) renderCardState();
  }

  // ---- Settings --------------------------------------------------------------------------------
  function renderSettings() {
    const info = quib.info || {};
    $("settings-device").textContent = quib.device.configured === true
      ? "The Kemro on file is at " + quib.device.base + ". The key is in " + info.configDir + ", at mode 0600."
      : "No Kemro is on file yet, so no app can reach one.";
    $("toggle-autostart").setAttribute("aria-checked", String(quib.settings.autostart === true));
    $("toggle-path").setAttribute("aria-checked", String(quib.settings.quibOnPath === true));
    $("toggle-browser").setAttribute("aria-checked", String(quib.settings.openInBrowser === true));

    const signedIn = quib.account.configured === true;
    $("quib-account-status").textContent = signedIn ? (known(quib.account.label) ? quib.account.label : "Token saved") : "No quib token is saved.";
    $("quib-token-field").hidden = signedIn;
    $("quib-token-save").hidden = signedIn;
    $("quib-token-sign-out").hidden = !signedIn;

    if (!quib.info) return;
    const facts = [
      ["Launcher", info.version],
      ["Engine", known(info.quib) ? "quib " + info.quib + (known(info.quibFrom) ? ", built from " + info.quibFrom : "") : null],
      ["Python", known(info.python) ? "CPython " + info.python : null],
      ["Interpreter", info.pythonPath],
      ["Built for", info.target],
      ["Runtime on disk", typeof info.runtimeBytes === "number"
        ? (info.runtimeBytes / 1048576).toFixed(1) + " MB" + (known(info.runtimeFiles) ? " in " + info.runtimeFiles + " files" : "")
        : null],
      ["Apps", info.appsDir],
      ["Settings", info.configDir],
      ["Catalog", info.catalog],
    ];
    const list = $("about");
    list.replaceChildren();
    for (const [term, value] of facts) {
      list.append(el("dt", { text: term }), el("dd", { text: known(value) ? String(value) : "" }));
    }
  }

  async function flip(key) {
    const next = Object.assign({}, quib.settings);
    next[key] = !(quib.settings[key] === true);
    try {
      const answer = await call("settings_write", { next });
      if (isObject(answer)) quib.settings = answer;
      if (key === "quibOnPath") {
        $("path-note").textContent = quib.settings.quibOnPath === true
          ? "Saved. Putting the command on the PATH lands in a later version; the switch remembers your answer."
          : "Adds the command line tool to your shell. Nothing here needs it.";
      }
      renderSettings();
    } catch (error) {
      say(sentence(error));
    }
  }

  async function saveToken() {
    const token = $("quib-token").value.trim();
    if (token === "") {
      say("Paste the quib token.");
      return;
    }
    const saveButton = $("quib-token-save");
    saveButton.disabled = true;
    try {
      const answer = await call("quib_account_save", { token });
      if (isObject(answer)) quib.account = answer;
      $("quib-token").value = "";
      renderSettings();
      say("Token saved.");
      if (quib.open !== null) readCardSocial(quib.open);
    } catch (error) {
      say(sentence(error));
    }
    saveButton.disabled = false;
  }

  async function signOut() {
    try {
      const answer = await call("quib_account_sign_out");
      if (isObject(answer)) quib.account = answer;
      quib.conversations.clear();
      quib.socialTrouble.clear();
      renderSettings();
      renderCardSocial();
    } catch (error) {
      say(sentence(error));
    }
  }

  function finding(dot, text, extra) {
    return el("div", { class: "finding" }, el("span", { class: "dot " + dot }),
      el("div", {}, text === null ? null : el("p", { text }), extra || null));
  }

  // Runs one of the engine's checks for the findings box: says it is at work, then gives the answer
  // with the box emptied, or says the failure in the box and gives nothing.
  async function askForFindings(command, working) {
    const box = $("doctor-findings");
    box.replaceChildren(el("p", { text: working }));
    try {
      const answer = await call(command);
      box.replaceChildren();
      return { box, answer };
    } catch (error) {
      box.replaceChildren(el("p", { text: sentence(error) }));
      return null;
    }
  }

  async function lookForUpdates() {
    const asked = await askForFindings("quib_check", "Looking.");
    if (asked === null) return;
    const { box, answer } = asked;
    const updates = listOf(isObject(answer) ? answer.updates : null).filter(isObject);
    if (updates.length === 0) box.append(el("p", { text: "Everything you have installed is the newest the catalog has." }));
    for (const row of updates) {
      box.append(finding("good", row.name + " " + row.installed + " can go to " + row.available + ".",
        known(row.notes) ? el("p", { class: "warm-text", text: row.notes }) : null));
    }
    for (const id of listOf(isObject(answer) ? answer.unreachable : null)) {
      box.append(finding("bad", id + " is installed here and the catalog did not answer about it."));
    }
    refresh();
  }

  async function checkEverything() {
    const asked = await askForFindings("quib_doctor", "Checking.");
    if (asked === null) return;
    const { box, answer } = asked;
    const findings = listOf(isObject(answer) ? answer.findings : null).filter(isObject);
    if (findings.length === 0) box.append(el("p", { text: "Nothing to report." }));
    for (const entry of findings) {
      const fix = known(entry.fix) ? "Fix: " + entry.fix : null;
      const message = fix !== null && entry.message === fix ? null : (known(entry.message) ? String(entry.message) : "");
      box.append(finding(entry.ok === true ? "good" : "bad", message, fix ? el("p", { class: "warm-text", text: fix }) : null));
    }
  }

  // ---- The launcher update ---------------------------------------------------------------------
  function renderUpgrade() {
    const banner = $("update-banner");
    banner.hidden = !isObject(quib.upgrade);
    if (banner.hidden) return;
    $("update-line").textContent = withFigure("Kemro App Quib", quib.upgrade.version, " is ready.");
    $("update-notes").textContent = known(quib.upgrade.notes) ? quib.upgrade.notes : "";
    $("update-notes").hidden = !known(quib.upgrade.notes);
  }

  function upgradeProgress(fraction) {
    if (!upgrading) return;
    $("update-bar").hidden = false;
    $("update-bar-fill").style.width = percent(fraction === null ? 0 : fraction) + "%";
  }

  async function installUpgrade() {
    if (!quib.upgrade || upgrading) return;
    upgrading = true;
    const go = $("update-go");
    go.disabled = true;
    go.textContent = "Downloading";
    $("update-later").disabled = true;
    $("update-bar").hidden = false;
    $("update-bar-fill").style.width = "0%";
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
    renderUpgrade();
    call("update_dismiss", { version: typeof version === "string" ? version : "" }).catch((error) => say(sentence(error)));
  }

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
  window.addEventListener("focus", reread);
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
  listen("models:change", () => readModels(true));
  listen("models:trouble", (words) => {
    quib.modelsTrouble = sentence(words);
    renderModels();
  });
  listen("update:ready", (pending) => {
    quib.upgrade = isObject(pending) ? pending : null;
    renderUpgrade();
  });
  listen("update:progress", upgradeProgress);

  async function boot() {
    try {
      quib.info = await call("launcher_info");
      quib.settings = await call("settings_read");
    } catch (ignored) {
      return; // the page keeps its first texts
    }
    // The account is only the social part of the cards: without an answer the page stays signed
    // out and goes on, so the apps themselves remain reachable.
    try {
      const account = await call("quib_account_status");
      if (isObject(account)) quib.account = account;
    } catch (ignored) {
      quib.account = { configured: false, label: null };
    }
    let host = "";
    try {
      host = new URL(quib.info.site).hostname;
    } catch (ignored) {
      host = "";
    }
    $("catalog-empty-note").textContent = "Nothing came back from " + host + ". Check this computer's network and try again.";
    call("models_watch").catch(() => {});
    try {
      quib.upgrade = await call("update_pending");
    } catch (ignored) {
      quib.upgrade = null;
    }
    renderUpgrade();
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
    setInterval(poll, READ_AGAIN_MS);
    document.body.dataset.booted = "yes";
  }

  boot();
})();
