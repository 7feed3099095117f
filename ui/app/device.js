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
    setText($("device-key-label"), who === undefined ? "API key for your Kemro" : "API key for " + quoted(who));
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
      changed(["device"]);
      $("device-key").value = "";
      say("Saved. The key is on this computer now, and it is not shown again.");
      await refresh();
    } catch (error) {
      say(sentence(error));
    }
  }

