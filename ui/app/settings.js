  // ---- Settings --------------------------------------------------------------------------------
  function renderSettings() {
    const info = quib.info || {};
    setText($("settings-device"), quib.device.configured === true
      ? (nameable(quib.device.base) ? "The Kemro on file is at " + quoted(quib.device.base) + "." : "A Kemro is on file.") +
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
      changed(["settings"]);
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
      changed(["account"]);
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
      changed(["account", "conversations", "socialTrouble"]);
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
    const who = [nameable(row.name) ? row.name : (nameable(row.id) ? quoted(row.id) : "An installed app"), row.installed]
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
      said.push(finding("bad", quoted(id) + " is installed here and the catalog did not answer about it."));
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

