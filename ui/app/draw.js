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

  // An app as the page's sentences name it: by its name, else by its id, quoted as outside text.
  function nameOf(id) {
    const row = catalogRow(id);
    if (row && nameable(row.name)) return row.name;
    const planted = installedRow(id);
    if (planted && nameable(planted.name)) return planted.name;
    return quoted(id);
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

