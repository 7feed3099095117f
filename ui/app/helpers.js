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

  // Whether two version texts name the same version, as the launcher compares them: pieces cut at
  // ".", "-" and "+", numbers by value and other pieces without regard to case; a missing piece counts
  // as a zero, so "1.0" and "1.0.0" are one version.
  function sameVersion(a, b) {
    const pieces = (text) => String(text).trim().split(/[.+-]/).filter((piece) => piece !== "");
    const left = pieces(a);
    const right = pieces(b);
    for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
      const x = i < left.length ? left[i] : "0";
      const y = i < right.length ? right[i] : "0";
      const same = /^\d+$/.test(x) && /^\d+$/.test(y) ? BigInt(x) === BigInt(y) : x.toLowerCase() === y.toLowerCase();
      if (!same) return false;
    }
    return true;
  }
