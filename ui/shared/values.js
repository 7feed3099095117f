  // ---- Reading answers (both pages) ------------------------------------------------------------
  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // A figure that can stand in a sentence: anything else is left out of it.
  function nameable(value) {
    return (typeof value === "string" && value !== "") || (typeof value === "number" && Number.isFinite(value));
  }

  // A failure as one sentence, said the same way in every window.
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

  // ---- Quoting outside text (both pages) -------------------------------------------------------
  // An id, an address or a model id that came from outside (the engine, the catalogue, the site, the
  // device, a link) may be anything at all: megabytes of it, a NUL, or characters that reverse the
  // direction of the text around them and so make the sentence quoting it read as something else.
  // A sentence of the page repeats such a text through `quoted`, by the rule the launcher's own
  // sentences follow: at most 200 characters (Unicode characters, not UTF-16 units), then "…", and
  // each control or direction-changing character, and each half of a character standing alone, shown
  // as U+FFFD.
  const QUOTED_MOST = 200;

  // A control character (C0, DEL, C1) or one that changes the direction of the text around it.
  function unquotable(code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code === 0x200e || code === 0x200f ||
      (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
  }

  function quoted(text) {
    let shown = "";
    let count = 0;
    for (const character of String(text)) {
      if (count === QUOTED_MOST) return shown + "\u2026";
      count += 1;
      const code = character.codePointAt(0);
      const half = code >= 0xd800 && code <= 0xdfff;
      shown += half || unquotable(code) ? "\ufffd" : character;
    }
    return shown;
  }
