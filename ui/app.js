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

  // `work` (a function giving a promise) made safe to ask for in bursts: one run at a time, and a
  // request that comes meanwhile starts one more run once it has ended and a short pause has let
  // the rest of the burst fold into it, however many came; that run reads the state as it is then,
  // so the last request is always followed by a fresh read. A lone request runs at once.
  const FOLD_PAUSE_MS = 200;
  function coalesced(work) {
    let running = false;
    let again = false;
    const run = () => {
      running = true;
      Promise.resolve()
        .then(work)
        .catch((error) => console.error(error))
        .finally(() => {
          if (!again) {
            running = false;
            return;
          }
          again = false;
          setTimeout(run, FOLD_PAUSE_MS);
        });
    };
    return () => {
      if (running) again = true;
      else run();
    };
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
  // The status poll goes at that pace too, unless a benchmark's launcher asked for a faster one
  // (test and demo builds only), which it gives the page in the page's address.
  const POLL_MS = (() => {
    const asked = Number(new URLSearchParams(window.location.search).get("poll"));
    return Number.isInteger(asked) && asked >= 100 ? asked : READ_AGAIN_MS;
  })();
  const SOCIAL_AGAIN_MS = 60000;
  const NEW_FOR_MS = 2592000000;

  // ---- Helpers ---------------------------------------------------------------------------------
  function $(id) {
    return document.getElementById(id);
  }

  // Outside text (the engine's, the catalogue's, the site's, the device's) is cut before it reaches
  // the document: a fault can hand the page megabytes in one field, and laying that out would hold
  // the page for minutes. No view has room for more than this many characters of one text.
  const TEXT_MAX = 5000;
  // An app's log is the exception, and of a log it is the end that matters.
  const LOG_MAX = 100000;

  const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;
  const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

  // The text cut to `max` characters, never between the two halves of one character.
  function clip(text, max = TEXT_MAX) {
    const whole = typeof text === "string" ? text : String(text);
    if (whole.length <= max) return whole;
    const end = isHighSurrogate(whole.charCodeAt(max - 1)) ? max - 1 : max;
    return whole.slice(0, end) + "\u2026";
  }

  // The last `max` characters of the text, never between the two halves of one character.
  function clipStart(text, max) {
    if (text.length <= max) return text;
    const start = text.length - max;
    return "\u2026" + text.slice(isLowSurrogate(text.charCodeAt(start)) ? start + 1 : start);
  }

  // Sets an element's text only when it differs, so an unchanged text is left alone.
  function setText(node, text) {
    const wanted = text === null || text === undefined ? "" : clip(text);
    if (node.textContent !== wanted) node.textContent = wanted;
  }

  const HANDLERS = Symbol("handlers");
  const KEY = Symbol("key");

  // Every listener `el` adds is this one function, which looks the element's current handler up:
  // `draw` can then give a kept element the handler of the element it stands in for.
  function handle(event) {
    const handlers = event.currentTarget[HANDLERS];
    if (handlers && typeof handlers[event.type] === "function") handlers[event.type](event);
  }

  // Makes an element. `key` names it among its siblings for `draw` (rows and tiles by their app id).
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "class") node.className = value;
      else if (name === "text") node.textContent = clip(value);
      else if (name === "key") node[KEY] = String(value);
      else if (name.startsWith("on") && typeof value === "function") {
        node[HANDLERS] = Object.assign(node[HANDLERS] || {}, { [name.slice(2)]: value });
        node.addEventListener(name.slice(2), handle);
      } else if (value === true) node.setAttribute(name, "");
      else node.setAttribute(name, name === "src" ? String(value) : clip(value));
    }
    for (const child of children.flat(Infinity)) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(clip(child)));
    }
    return node;
  }

  // ---- Drawing without losing what the user is doing -------------------------------------------
  // A view is drawn by making its elements afresh with `el` and handing them to `draw`, which
  // brings the elements already on the page in line with them instead of replacing them. An
  // element that is still wanted keeps its identity, so a redraw (the status poll's, every 8 s)
  // keeps the focus, what was typed into a field, an open details element, scroll positions and a
  // bar's running transition. Elements are matched by key, else by tag and class in their order.
  function signature(node) {
    if (node.nodeType !== Node.ELEMENT_NODE) return node.nodeName;
    return node[KEY] !== undefined ? node.nodeName + "#" + node[KEY] : node.nodeName + "." + node.className;
  }

  // What the user changed on an element and the drawing never sets.
  function userState(node, attribute) {
    return node.nodeName === "DETAILS" && attribute === "open";
  }

  function draw(parent, ...children) {
    const wanted = children.flat(Infinity)
      .filter((child) => child !== null && child !== undefined && child !== false)
      .map((child) => (child instanceof Node ? child : document.createTextNode(clip(child))));
    const present = new Map();
    for (const node of parent.childNodes) {
      const name = signature(node);
      if (!present.has(name)) present.set(name, []);
      present.get(name).push(node);
    }
    const kept = wanted.map((node) => {
      const same = present.get(signature(node));
      return same && same.length > 0 ? same.shift() : null;
    });
    // What is not wanted any more goes first, so the kept elements never have to move (a moved
    // element loses the focus).
    for (const left of present.values()) for (const node of left) node.remove();
    let cursor = parent.firstChild;
    wanted.forEach((node, i) => {
      const placed = kept[i] ? morph(kept[i], node) : node;
      if (placed === cursor) cursor = cursor.nextSibling;
      else parent.insertBefore(placed, cursor);
    });
  }

  // Makes `old` look and act like `next` and gives it back.
  function morph(old, next) {
    if (old === next) return old;   // an element handed back as it is
    if (old.nodeType !== Node.ELEMENT_NODE) {
      if (old.nodeValue !== next.nodeValue) old.nodeValue = next.nodeValue;
      return old;
    }
    for (const { name } of Array.from(old.attributes)) {
      if (name !== "style" && !next.hasAttribute(name) && !userState(old, name)) old.removeAttribute(name);
    }
    for (const { name, value } of Array.from(next.attributes)) {
      if (name !== "style" && old.getAttribute(name) !== value) old.setAttribute(name, value);
    }
    // Styles go property by property through the style object.
    for (const property of Array.from(old.style)) {
      if (next.style.getPropertyValue(property) === "") old.style.removeProperty(property);
    }
    for (const property of Array.from(next.style)) {
      const value = next.style.getPropertyValue(property);
      const priority = next.style.getPropertyPriority(property);
      if (old.style.getPropertyValue(property) !== value || old.style.getPropertyPriority(property) !== priority) {
        old.style.setProperty(property, value, priority);
      }
    }
    old[HANDLERS] = next[HANDLERS];
    for (const type of Object.keys(next[HANDLERS] || {})) old.addEventListener(type, handle);
    draw(old, Array.from(next.childNodes));
    return old;
  }

  // A progress bar: the fill drawn to the fraction in whole percent, and the same figure on the bar
  // for assistive technology.
  function fillBar(fill, fraction) {
    const value = String(percent(fraction));
    if (fill.style.width !== value + "%") fill.style.width = value + "%";
    const bar = fill.parentElement;
    if (bar && bar.getAttribute("aria-valuenow") !== value) bar.setAttribute("aria-valuenow", value);
  }

  function progressBar(className, fraction, label) {
    const fill = el("div", { class: "bar-fill" });
    fill.style.width = percent(fraction) + "%";
    return el("div", { class: className, role: "progressbar", "aria-valuemin": 0, "aria-valuemax": 100,
      "aria-valuenow": percent(fraction), "aria-label": label }, fill);
  }

  const reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  // "smooth" unless the desktop asks for reduced motion.
  function scrollBehavior() {
    return reducedMotion && reducedMotion.matches ? "auto" : "smooth";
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

  // The toast lives in the topmost open dialog, or in the page when none is open. An open dialog
  // is modal: it is drawn above everything else, and everything outside it is hidden from
  // assistive technology, so a toast left in the page would be neither seen nor read out.
  const openDialogs = [];

  function placeToast() {
    const toast = $("toast");
    const top = openDialogs.length > 0 ? $(openDialogs[openDialogs.length - 1]) : document.body;
    if (toast.parentNode !== top) top.append(toast);
  }

  function say(words) {
    const toast = $("toast");
    placeToast();
    toast.hidden = false;
    toast.textContent = clip(words);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toast.hidden = true;
    }, 4200);
  }

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const known = (value) => value !== null && value !== undefined && value !== "";
  // A figure that can stand in a sentence: anything else is left out of it.
  const nameable = (value) => (typeof value === "string" && value !== "") || (typeof value === "number" && Number.isFinite(value));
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
    if (row && nameable(row.name)) return row.name;
    const planted = installedRow(id);
    if (planted && nameable(planted.name)) return planted.name;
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

  // The catalogue site's origin, as the launcher reports it. Worked out once for each address the
  // launcher gives: a grid of a thousand tiles asks for it for every picture of every tile.
  let originFor = { site: undefined, origin: null };
  function siteOrigin() {
    const site = quib.info ? quib.info.site : undefined;
    if (site !== originFor.site) {
      let origin = null;
      try {
        origin = new URL(site).origin;
      } catch (ignored) {
        origin = null;
      }
      originFor = { site, origin };
    }
    return originFor.origin;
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

  // A button is known among its siblings by its words unless it is given a key: a redraw that
  // changes what a focused button would do takes that button away rather than relabelling it.
  function button(text, className, onclick, disabled, key) {
    return el("button", { type: "button", class: className ? "btn " + className : "btn", text, onclick,
      disabled: !!disabled, key: key || text });
  }

  function chip(text, tone) {
    return el("span", { class: tone ? "chip " + tone : "chip", text });
  }

  // ---- Views, dialogs and re-reading -----------------------------------------------------------
  const VIEWS = ["quib", "running", "models", "settings"];

  function show(view) {
    // A view newly shown starts at its top, wherever the one before it was scrolled to.
    const newlyShown = $("view-" + view).hidden;
    for (const name of VIEWS) $("view-" + name).hidden = name !== view;
    if (newlyShown) window.scrollTo(0, 0);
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
    if (dialog.open) return;
    dialog.showModal();
    openDialogs.push(id);
    placeToast();
  }

  // Also run for a dialog closed with the Escape key.
  function dialogClosed(id) {
    const at = openDialogs.indexOf(id);
    if (at >= 0) openDialogs.splice(at, 1);
    placeToast();
  }

  function closeDialog(id) {
    const dialog = $(id);
    if (dialog && dialog.open) dialog.close();
    dialogClosed(id);
  }

  // ---- Refresh ---------------------------------------------------------------------------------
  async function refresh() {
    const answers = await Promise.allSettled([call("quib_list"), call("quib_status"), call("device_current")]);
    const failed = answers.find((answer) => answer.status === "rejected");
    if (failed) {
      setText($("catalog-empty-note"), sentence(failed.reason));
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
      await readManifests(missing);
      renderCatalog();
      renderInstalled();
    }

    await readModels(false);
  }

  // Each manifest request holds one of the launcher's threads and a connection to the site while it
  // waits, so they go a few at a time: a catalogue of a thousand apps would otherwise ask for all of
  // them at once. A manifest that does not come is asked for again by the next refresh.
  const MANIFESTS_AT_ONCE = 6;

  async function readManifests(rows) {
    let next = 0;
    async function reader() {
      while (next < rows.length) {
        const row = rows[next];
        next += 1;
        try {
          const manifest = await call("quib_manifest", { id: row.id });
          if (isObject(manifest)) quib.manifests.set(row.id, manifest);
        } catch (ignored) {
          // left for the next refresh
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(MANIFESTS_AT_ONCE, rows.length) }, reader));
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

  // A pile stays small whatever it is given: the native side never asks for more than two rows of five.
  const PILE_ROWS = 4;
  const PILE_ROW_SEEDS = 10;

  // What a seed pile shows, read from a seed count: null when there is nothing to draw.
  function pileOf(social) {
    if (!isObject(social) || !isObject(social.stack)) return null;
    const stack = social.stack;
    return {
      none: stack.kind === "none",
      rows: listOf(stack.rows).slice(0, PILE_ROWS).map((count) => Math.min(PILE_ROW_SEEDS, Math.max(0, Math.trunc(Number(count)) || 0))),
      number: nameable(stack.number) ? clip(stack.number) : null,
      words: typeof stack.words === "string" ? clip(stack.words) : "",
    };
  }

  // The comment count beside a tile's pile: a whole number from 1, else nothing to show.
  function commentsOf(social) {
    const count = isObject(social) ? social.comments : 0;
    return Number.isSafeInteger(count) && count > 0 ? count : 0;
  }

  function seedStack(social) {
    return drawPile(pileOf(social));
  }

  function drawPile(stack) {
    if (!stack) return null;
    const pile = el("span", { class: "pile" });
    if (stack.none) {
      pile.append(el("span", { class: "pile-row" }, el("span", { class: "seed hollow" })));
    } else {
      // The first row is the bottom one: the pile builds upward.
      for (const count of stack.rows.slice().reverse()) {
        const line = el("span", { class: "pile-row" });
        for (let i = 0; i < count; i += 1) line.append(el("span", { class: "seed" }));
        pile.append(line);
      }
    }
    const words = stack.words;
    const whole = el("span", { class: "seeds", title: words || null, "aria-label": words || null, role: "img" }, pile);
    if (stack.none) whole.append(el("span", { class: "seed-words", text: words }));
    else if (stack.number !== null) whole.append(el("span", { class: "seed-number", text: stack.number }));
    return whole;
  }

  // What one tile element shows, as the key of its facts: a redraw makes afresh only the tiles
  // whose facts changed and leaves the others as they are, so a catalogue of a thousand apps in
  // which one changed costs one tile, not a thousand.
  const SHOWS = Symbol("shows");

  function renderCatalog() {
    const grid = $("catalog");
    const rows = quib.catalog.filter((row) => isObject(row) && known(row.id) && row.release !== "none");
    grid.hidden = rows.length === 0;
    $("catalog-empty").hidden = rows.length !== 0;
    drawGrid(grid, rows);
  }

  // The grid is drawn in two parts: at once, the tiles down to the window's bottom edge; after the
  // window has been painted, the rest, a batch a frame, each small enough that the page keeps
  // answering between them. So the first sight of a catalogue of a thousand apps costs a window's
  // worth of tiles to make, lay out and paint, not a thousand. The tiles still all end up as
  // elements of the grid in catalogue order, so Tab, screen readers and the find bar reach every
  // one once the rest has come. A tile's facts are read when it is placed, so the part drawn at
  // once reads only its own.
  //
  // A batch and the frame that paints it should take no more than BATCH_FRAME_MS, two frames at
  // 60 Hz: what a tile costs to lay out and paint depends on the machine and on how the page is
  // drawn, so each batch is sized by what the one before took.
  const BATCH_FRAME_MS = 33;
  // The latest drawing: one still under way when a new one starts stops there, and the new one
  // starts from the grid as it is then.
  let gridWork = null;

  // Draws the tiles of `apps`, catalogue rows, in their order.
  function drawGrid(grid, apps) {
    const work = {};
    gridWork = work;
    const ids = apps.map((row) => clip(String(row.id)));
    // How many tiles of each app the grid is to hold: one, unless the catalogue names an app twice.
    const wanted = new Map();
    for (const id of ids) wanted.set(id, (wanted.get(id) || 0) + 1);
    // The tiles on the page by app id, in their order. Those not wanted any more go first, so the
    // kept ones never have to move (a moved element loses the focus).
    const present = new Map();
    for (const node of Array.from(grid.children)) {
      const same = present.get(node[KEY]) || [];
      if (same.length >= (wanted.get(node[KEY]) || 0)) {
        node.remove();
        continue;
      }
      same.push(node);
      present.set(node[KEY], same);
    }

    // The tiles before `cursor` are those of the first `next` apps, in order; from `cursor` on are
    // kept tiles still to be placed.
    let next = 0;
    let cursor = grid.firstChild;
    let last = null;
    // Puts the tile of the next app in its place: the one on the page when it still shows the
    // same, else one made afresh (or the one on the page brought in line with it). True when one
    // had to be made.
    function placeNext() {
      const facts = tileFacts(apps[next]);
      const shows = JSON.stringify(facts);
      const same = present.get(ids[next]);
      let node = same && same.length > 0 ? same.shift() : null;
      const made = node === null || node[SHOWS] !== shows;
      if (node === null) node = tile(facts);
      else if (made) morph(node, tile(facts));
      node[SHOWS] = shows;
      if (node === cursor) cursor = node.nextSibling;
      else grid.insertBefore(node, cursor);
      next += 1;
      last = node;
      return made;
    }

    // At once: whole rows of the grid while they are in the window. A row in which nothing had to
    // be made cost next to nothing and is not looked at; the first that had, and that ends at or
    // below the window's bottom edge or above its top (a window scrolled down the grid), is the
    // last.
    const columns = gridColumns(grid);
    let rowMade = false;
    while (next < apps.length) {
      rowMade = placeNext() || rowMade;
      if (next % columns !== 0 || !rowMade) continue;
      rowMade = false;
      const box = last.getBoundingClientRect();
      if (box.bottom >= window.innerHeight || box.bottom <= 0) break;
    }

    // The rest after each frame. The first batch makes as many tiles as the part drawn at once, a
    // window's worth, which is also the fewest a batch makes; each next one half as many again
    // while a batch and its frame took no more than BATCH_FRAME_MS (or nothing was painted), fewer
    // in proportion when they took more. Tiles kept as they were do not count.
    const fewest = Math.max(columns, next);
    let size = fewest;
    let started = null;
    function batch(painted) {
      if (gridWork !== work) return;
      const now = performance.now();
      if (started !== null) {
        const took = now - started;
        size = !painted || took <= BATCH_FRAME_MS ? Math.ceil(size * 1.5) : Math.max(fewest, Math.floor(size * BATCH_FRAME_MS / took));
      }
      started = now;
      let made = 0;
      while (next < apps.length && made < size) if (placeNext()) made += 1;
      if (next < apps.length) afterFrame(batch);
    }
    if (next < apps.length) afterFrame(batch);
  }

  // Runs `work` once the next frame has been painted, with true. A window that is not shown (the
  // main window hides when it is closed) paints no frames: there, `work` runs as soon as the page is
  // free, with false.
  function afterFrame(work) {
    if (document.hidden) setTimeout(() => work(false), 0);
    else requestAnimationFrame(() => setTimeout(() => work(true), 0));
  }

  // The number of columns the grid has now; one when it is not shown.
  function gridColumns(grid) {
    const tracks = getComputedStyle(grid).gridTemplateColumns;
    return /^[\d.]+px( [\d.]+px)*$/.test(tracks) ? tracks.split(" ").length : 1;
  }

  // Everything one tile shows, as plain values, its texts already cut to what can be shown.
  function tileFacts(row) {
    const id = String(row.id);
    const manifest = quib.manifests.get(row.id);
    const marks = isObject(quib.marks[row.id]) ? quib.marks[row.id] : {};
    let tag = badge(row, manifest);
    if (marks.fresh === true && tag && tag.text === "New") tag = null;
    const version = nameable(row.installed) ? "Planted " + clip(row.installed) : (nameable(row.version) ? clip(row.version) : null);
    return {
      id: clip(id),
      name: clip(nameable(row.name) ? row.name : id),
      pitch: nameable(row.pitch) ? clip(row.pitch) : "",
      header: art(manifest, "header"),
      icon: art(manifest, "icon"),
      fresh: marks.fresh === true,
      update: known(marks.update),
      version,
      pile: pileOf(quib.social[row.id]),
      comments: commentsOf(quib.social[row.id]),
      tag,
      planted: nameable(row.installed),
    };
  }

  function tile(facts) {
    const artBox = el("div", { class: "tile-art" });
    if (facts.header) artBox.style.backgroundImage = cssUrl(facts.header);
    if (facts.fresh) artBox.append(el("span", { class: "corner new", text: "New" }));
    if (facts.update) artBox.append(el("span", { class: "corner update", text: "Update available" }));
    if (facts.icon) artBox.append(el("img", { class: "tile-icon", src: facts.icon, alt: "" }));

    return el("button", { type: "button", class: "tile", "data-id": facts.id, key: facts.id, onclick: () => openCard(facts.id) },
      artBox,
      el("span", { class: "tile-body" },
        el("span", { class: "tile-name", text: facts.name }),
        el("span", { class: "tile-pitch", text: facts.pitch })),
      el("span", { class: "tile-foot" },
        facts.version !== null ? chip(facts.version) : null,
        drawPile(facts.pile),
        facts.pile && facts.comments > 0
          ? el("span", { class: "tile-comments", text: facts.comments === 1 ? "1 comment" : facts.comments + " comments" })
          : null,
        facts.tag ? chip(facts.tag.text, facts.tag.tone) : null,
        el("span", { class: "tile-label", text: facts.planted ? "Open the card" : "Plant it" })));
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
      renderCatalog();
    }, () => {
      socialFor = "";
    });
  }

  // ---- Running rows ----------------------------------------------------------------------------
  // Null when the row names no model and no kind: then there is nothing to say.
  function lostSentence(row, models) {
    const name = nameOf(row.id);
    const lost = isObject(models && models.lost) ? Object.values(models.lost).filter(nameable) : [];
    if (lost.length > 0) return name + " was using " + lost.join(" and ") + ", and it is not loaded any more";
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
      renderCatalog();
      call("card_seen", { id, version: row && known(row.version) ? row.version : null }).catch(() => {});
    }

    setPicture($("card-icon"), "quib-mark.png");
    setText($("card-name"), row && nameable(row.name) ? row.name : nameOf(id));
    setText($("card-line"), "");
    setText($("card-pitch"), row && nameable(row.pitch) ? row.pitch : "");
    setText($("card-needs"), "Reading the catalog.");
    setText($("card-perms"), "");
    setText($("card-desc"), "");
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
    renderCardState();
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

  function cardButtons(id) {
    const planted = installedRow(id);
    if (!planted) {
      const row = catalogRow(id);
      return row && row.release === "ready" ? button("Plant it", "", () => install(id)) : button("No release yet", "", null, true);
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
    if (nameable(planted.updateAvailable)) buttons.push(button("Update to " + planted.updateAvailable, "ghost", () => update(id)));
    buttons.push(button("Remove", "quiet", () => remove(id)));
    return buttons;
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
      renderCardState();
      renderInstalled();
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

  // ---- Seeds and comments on the card ----------------------------------------------------------
  function socialSignInLine() {
    return el("div", { class: "sign-in" },
      el("span", { text: "Sign in with a quib token in Settings to give seeds and comment" }),
      button("Open Settings", "ghost small", openQuibSettings));
  }

  function socialProblem(problem) {
    if (problem.state === "signedOut") return socialSignInLine();
    return el("div", { class: "social-problem" }, el("span", { class: "bad-text", text: problem.message }),
      problem.state === "unverified" ? button("Open quib account", "ghost small", () => {
        call("open_external", { url: (quib.info && quib.info.site ? quib.info.site : "") + "/account/" }).catch((error) => say(sentence(error)));
      }) : null);
  }

  function commentWhen(at) {
    const when = typeof at === "string" || typeof at === "number" ? new Date(at) : null;
    return when && !Number.isNaN(when.getTime()) ? when.toLocaleString() : "";
  }

  function openQuibSettings() {
    closeDialog("card");
    show("settings");
    $("quib-account-settings").scrollIntoView({ behavior: scrollBehavior() });
    if (!quib.account.configured) $("quib-token").focus();
  }

  function renderCardSocial() {
    const id = quib.open;
    const seeds = $("card-seeds");
    const comments = $("card-comments");
    if (id === null) {
      draw(seeds);
      draw(comments);
      return;
    }
    if (!quib.account.configured) {
      draw(seeds, socialSignInLine());
      draw(comments, socialSignInLine());
      return;
    }
    const busy = quib.socialWorking.has(id);
    const view = quib.conversations.get(id);
    const said = [];
    if (view) {
      draw(seeds, el("div", { class: "seeds-head" }, seedStack(view), el("h3", { text: "Seeds" })),
        button(view.mine === true ? "Seed given" : "Give a seed", view.mine === true ? "ghost" : "", () => toggleSeed(id), busy, "seed"));
      const list = listOf(view.comments).filter(isObject);
      if (list.length === 0) said.push(el("p", { class: "note", text: "No comments yet." }));
      for (const comment of list) {
        const author = isObject(comment.author) ? comment.author : {};
        const who = nameable(author.handle) ? "@" + author.handle : (nameable(author.name) ? String(author.name) : "");
        said.push(el("div", { class: "comment" },
          el("div", { class: "comment-head" }, el("strong", { text: who }), el("span", { class: "note", text: commentWhen(comment.at) })),
          el("p", { text: typeof comment.text === "string" ? comment.text : "" })));
      }
    } else {
      draw(seeds, chip(busy ? "Reading" : "Not read"));
    }
    // The field is the app's own: what was typed for one app never shows on another's card.
    const field = el("textarea", { class: "comment-field", id: "card-comment", key: id,
      placeholder: "Leave a comment", "aria-label": "Comment" });
    field.addEventListener("input", () => keepCommentWithinLimit(field));
    const problem = quib.socialTrouble.get(id);
    draw(comments, said, el("div", { class: "comment-form" }, field, button("Post", "small", () => postComment(id), busy)),
      problem ? socialProblem(problem) : null);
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

  // A comment holds up to 1000 characters counted as the site counts them, as Unicode scalar values
  // (an emoji is one), not as the field's own UTF-16 units; what goes past that is cut, and said.
  const COMMENT_MOST = 1000;
  function keepCommentWithinLimit(field) {
    const characters = Array.from(field.value);
    if (characters.length <= COMMENT_MOST) return;
    field.value = characters.slice(0, COMMENT_MOST).join("");
    say("A comment holds up to 1000 characters, so the end of what you put in was left out.");
  }

  async function postComment(id) {
    if (quib.socialWorking.has(id)) return;
    const field = $("card-comment");
    const text = field.value.trim();
    // The field comes back empty whether the comment is taken or refused.
    field.value = "";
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
      renderCatalog();
    } else {
      const state = isObject(reply) ? reply.state : undefined;
      const message = isObject(reply) && nameable(reply.message) ? reply.message : "That did not work.";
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
      head: nameable(trouble.head) ? trouble.head : "That did not work",
      also: nameable(trouble.also) ? trouble.also : "",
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
      if (!isObject(answer) || answer.updated !== true) say(nameOf(id) + " was already up to date.");
      else say(nameable(answer.version) ? nameOf(id) + " is on " + answer.version + "." : nameOf(id) + " is updated.");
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
        const kinds = listOf(answer.missing).map((entry) => (isObject(entry) ? entry.kind : entry)).filter(nameable);
        let message = name + " needs " + (kinds.length > 0 ? kinds.join(" and ") : "a model") + " on your Kemro, and it is not loaded.";
        if (load) {
          message += " The quib tried to load one first and could not, so either your Kemro has no model of that kind or none of them fits in the NPU units that are free.";
        }
        quib.trouble.set(id, { message, head: "That did not work", also: "", offerPort: null, offerLog: false, aboutModels: true });
        await readModels(true);
      } else if (isObject(answer) && answer.already === true) {
        say(name + " was already running.");
      } else {
        const port = isObject(answer) ? answer.port : null;
        const where = nameable(port) ? name + " is running on port " + port + "." : name + " is running.";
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
    setText($("logs-name"), nameOf(id) + " · quib.log");
    const body = $("logs-body");
    let words;
    try {
      const text = await call("quib_log", { id, lines: 60 });
      words = typeof text === "string" && text !== "" ? clipStart(text, LOG_MAX) : "The log is empty.";
    } catch (error) {
      words = clip(sentence(error));
    }
    if (body.textContent !== words) body.textContent = words;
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
    draw(box, el("p", { text: "Looking on every USB cable, on this network, and at the KemroOS client." }));
    let answer;
    try {
      answer = await call("device_find");
    } catch (error) {
      draw(box, el("p", { text: sentence(error) }));
      return;
    }
    answer = isObject(answer) ? answer : {};
    const said = [];
    if (answer.blocked === true) {
      said.push(el("div", { class: "trouble" },
        el("h3", { text: "macOS has not let this app onto your local network yet" }),
        el("p", { text: "A box asking about it appears the first time the quib looks. If you have not answered it, answer it and press Look again. If you said no, it is System Settings, then Privacy and Security, then Local Network, then Kemro App Quib." }),
        nameable(answer.python) ? el("p", { class: "note", text: "The quib was looking with " + answer.python + "." }) : null));
    }
    if (answer.unsupported === true) {
      said.push(el("p", { text: "The quib inside this copy of the launcher is older than the command that looks for a Kemro. Type the address in yourself for now; the next launcher update carries a quib that can look." }));
      draw(box, said);
      $("device-manual").hidden = false;
      $("device-key-step").hidden = false;
      return;
    }
    const found = listOf(answer.found).filter(isObject);
    if (found.length === 0 && answer.blocked !== true) {
      said.push(el("p", { text: "No Kemro answered. Switch it on, plug the cable in or put it on this network, then press Look again. You can also type its address in yourself." }));
    }
    for (const row of found) {
      const via = Object.prototype.hasOwnProperty.call(VIA_WORDS, row.via) ? VIA_WORDS[row.via] : row.via;
      const facts = [[row.address, via].filter(nameable).join(", ")];
      if (nameable(row.serial)) facts.push(String(row.serial));
      said.push(el("div", { class: "row" },
        el("img", { class: "row-icon", src: "quib-mark.png", alt: "" }),
        el("div", { class: "row-text" },
          el("div", { class: "row-name", text: nameable(row.name) ? row.name : "A Kemro" }),
          el("div", { class: "facts-line" }, facts.filter((text) => text !== "").map((text) => el("span", { class: "fact", text })))),
        el("div", { class: "row-actions" }, button("Use this one", "small", () => useKemro(row)))));
    }
    draw(box, said);
  }

  function useKemro(row) {
    chosenBase = known(row.base) ? String(row.base) : null;
    $("device-base").value = chosenBase === null ? "" : clip(chosenBase);
    const who = [row.name, row.serial, row.address].find(nameable);
    setText($("device-key-label"), who === undefined ? "API key for your Kemro" : "API key for " + who);
    $("device-key-step").hidden = false;
    $("device-key").focus();
  }

  function toggleManual() {
    const step = $("device-manual");
    step.hidden = !step.hidden;
    if (!step.hidden) {
      $("device-key-step").hidden = false;
      setText($("device-key-label"), "API key for your Kemro");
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

  async function readModels(fromWatch) {
    try {
      const readable = takeModels(await call(fromWatch ? "app_needs" : "quib_models", { apps: appNeedsList() }));
      quib.modelsTrouble = readable ? null : UNREADABLE_MODELS;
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
    } else if (!nameable(npu.total) || !snapshot) {
      setText(line, snapshot ? "Your Kemro did not say how many NPU units it has." : "Asking your Kemro.");
      fillBar(bar, 0);
    } else {
      setText(line, (nameable(npu.available) ? npu.available + " of " + npu.total + " free." : "Your Kemro has " + npu.total + " NPU units.") +
        " A model stays resident while it is loaded, and its units are what that costs.");
      fillBar(bar, (Number(npu.used) || 0) / Number(npu.total));
    }
    const loaded = isObject(snapshot) ? listOf(snapshot.loaded).filter(isObject) : [];
    const disk = isObject(snapshot) ? listOf(snapshot.downloaded).filter(isObject) : [];
    draw($("models-loaded"), loaded.map((row) => modelRow(row, true)));
    $("models-loaded-empty").hidden = !snapshot || loaded.length > 0;
    if (snapshot) {
      setText($("models-disk-note"), disk.length > 0
        ? "These are downloaded and cost nothing until they are loaded. Loading one takes NPU units away from what is free, and anything that does not fit says so instead of offering a button."
        : "Nothing else is downloaded. KemroOS is where a model is downloaded.");
    }
    draw($("models-disk"), disk.map((row) => modelRow(row, false)));
  }

  async function loadModel(row) {
    quib.loading.add(row.id);
    quib.modelsTrouble = null;
    renderModels();
    try {
      if (takeModels(await call("quib_load_model", { id: row.id, apps: appNeedsList() }))) say(row.id + " is loaded on your Kemro.");
      else quib.modelsTrouble = UNREADABLE_MODELS;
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
    setText($("settings-device"), quib.device.configured === true
      ? (nameable(quib.device.base) ? "The Kemro on file is at " + quib.device.base + "." : "A Kemro is on file.") +
        (nameable(info.configDir) ? " The key is in " + info.configDir + ", at mode 0600." : " The key is at mode 0600.")
      : "No Kemro is on file yet, so no app can reach one.");
    $("toggle-autostart").setAttribute("aria-checked", String(quib.settings.autostart === true));
    $("toggle-path").setAttribute("aria-checked", String(quib.settings.quibOnPath === true));
    $("toggle-browser").setAttribute("aria-checked", String(quib.settings.openInBrowser === true));

    const signedIn = quib.account.configured === true;
    setText($("quib-account-status"), signedIn ? (nameable(quib.account.label) ? quib.account.label : "Token saved") : "No quib token is saved.");
    $("quib-token-field").hidden = signedIn;
    $("quib-token-save").hidden = signedIn;
    $("quib-token-sign-out").hidden = !signedIn;

    if (!quib.info) return;
    const facts = [
      ["Launcher", info.version],
      ["Engine", nameable(info.quib) ? "quib " + info.quib + (nameable(info.quibFrom) ? ", built from " + info.quibFrom : "") : null],
      ["Python", nameable(info.python) ? "CPython " + info.python : null],
      ["Interpreter", info.pythonPath],
      ["Built for", info.target],
      ["Runtime on disk", nameable(info.runtimeBytes) && typeof info.runtimeBytes === "number"
        ? (info.runtimeBytes / 1048576).toFixed(1) + " MB" + (nameable(info.runtimeFiles) ? " in " + info.runtimeFiles + " files" : "")
        : null],
      ["Apps", info.appsDir],
      ["Settings", info.configDir],
      ["Catalog", info.catalog],
    ];
    // A fact the launcher did not give is left out rather than shown empty.
    draw($("about"), facts.filter(([, value]) => nameable(value))
      .map(([term, value]) => [el("dt", { text: term }), el("dd", { text: String(value) })]));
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
      if (quib.open !== null && $("card").open) readCardSocial(quib.open);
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

  // Runs one of the engine's checks for the findings box: says it is at work, then gives the answer,
  // or says the failure in the box and gives nothing.
  async function askForFindings(command, working) {
    const box = $("doctor-findings");
    draw(box, el("p", { text: working }));
    try {
      return await call(command);
    } catch (error) {
      draw(box, el("p", { text: sentence(error) }));
      return null;
    }
  }

  // "Weather Desk 1.0.0 can go to 1.1.0.", with each figure that is missing left out.
  function updateLine(row) {
    const who = [nameable(row.name) ? row.name : (nameable(row.id) ? row.id : "An installed app"), row.installed]
      .filter(nameable).join(" ");
    return who + (nameable(row.available) ? " can go to " + row.available + "." : " can be updated.");
  }

  async function lookForUpdates() {
    const answer = await askForFindings("quib_check", "Looking.");
    if (answer === null) return;
    const updates = listOf(isObject(answer) ? answer.updates : null).filter(isObject);
    const said = [];
    if (updates.length === 0) said.push(el("p", { text: "Everything you have installed is the newest the catalog has." }));
    for (const row of updates) {
      said.push(finding("good", updateLine(row), nameable(row.notes) ? el("p", { class: "warm-text", text: row.notes }) : null));
    }
    for (const id of listOf(isObject(answer) ? answer.unreachable : null).filter(nameable)) {
      said.push(finding("bad", id + " is installed here and the catalog did not answer about it."));
    }
    draw($("doctor-findings"), said);
    refresh();
  }

  async function checkEverything() {
    const answer = await askForFindings("quib_doctor", "Checking.");
    if (answer === null) return;
    // A finding that says nothing is not shown.
    const findings = listOf(isObject(answer) ? answer.findings : null)
      .filter((entry) => isObject(entry) && (nameable(entry.message) || nameable(entry.fix)));
    const said = [];
    if (findings.length === 0) said.push(el("p", { text: "Nothing to report." }));
    for (const entry of findings) {
      const fix = nameable(entry.fix) ? "Fix: " + entry.fix : null;
      const message = !nameable(entry.message) || (fix !== null && entry.message === fix) ? null : String(entry.message);
      said.push(finding(entry.ok === true ? "good" : "bad", message, fix ? el("p", { class: "warm-text", text: fix }) : null));
    }
    draw($("doctor-findings"), said);
  }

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
  for (const dialog of document.querySelectorAll("dialog")) {
    dialog.addEventListener("close", () => dialogClosed(dialog.id));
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
  // A device that unloads many models at once, or an engine that repeats itself, sends a burst.
  const readModelsAfterChange = coalesced(() => readModels(true));
  listen("models:change", readModelsAfterChange);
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
    setInterval(poll, POLL_MS);
    document.body.dataset.booted = "yes";
  }

  boot();
})();
