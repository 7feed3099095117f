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
    changed(["trouble", "working"], id);
  }

  // The job's end is drawn by the refresh, with the list that shows what the job did: drawn before
  // it, the card would offer what the job has just changed (Plant it, for an app just planted).
  async function endJob(id) {
    quib.working.delete(id);
    await refresh();
    changed(["working"], id);
  }

  async function install(id) {
    beginJob(id, "Looking it up in the catalog", 0.05);
    try {
      await call("quib_install", { id });
      manifestsDue.add(id);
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
      manifestsDue.add(id);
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
    // What the stop did, or why it failed, is drawn with the list the refresh brings.
    await refresh();
    changed(["trouble"], id);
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
      changed(["trouble"], id);
    }
    await refresh();
    changed(["trouble"], id);
  }

  async function open(id) {
    try {
      const answer = await call("open_app", { id, name: nameOf(id) });
      if (isObject(answer) && answer.where === "browser") say(nameOf(id) + " is open in your browser.");
    } catch (error) {
      readTrouble(id, error);
      changed(["trouble"], id);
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
    // The newest lines are the ones that matter (a crash says why at the end): the box opens on them.
    body.scrollTop = body.scrollHeight;
  }

  function onInstallStep(payload) {
    if (!isObject(payload) || typeof payload.id !== "string") return;
    const job = quib.working.get(payload.id);
    // A step for an app with no job on the page is late news: nothing changes.
    if (!job) return;
    const fraction = Number(payload.fraction);
    if (!Number.isFinite(fraction) || job.fraction > fraction) return;
    quib.working.set(payload.id, { line: typeof payload.line === "string" ? payload.line : job.line, fraction });
    changed(["working"], payload.id);
  }

