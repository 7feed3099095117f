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
        el("span", { class: "tile-facts" },
          facts.version !== null ? chip(facts.version) : null,
          drawPile(facts.pile),
          facts.pile && facts.comments > 0
            ? el("span", { class: "tile-comments", text: facts.comments === 1 ? "1 comment" : facts.comments + " comments" })
            : null),
        el("span", { class: "tile-marks" },
          facts.tag ? chip(facts.tag.text, facts.tag.tone) : null,
          el("span", { class: "tile-label", text: facts.planted ? "Open the card" : "Plant it" }))));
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
      changed(["social"]);
    }, () => {
      socialFor = "";
    });
  }

