  // ---- Refresh ---------------------------------------------------------------------------------
  // The running list is read by the refresh, the poll and a change of the device's models, and
  // their answers can come back in any order. Each read takes a number when it starts, and its
  // answer goes into the state only when no read started after it has gone in already: an older
  // list never replaces a newer one.
  let statusAsked = 0;
  let statusTaken = 0;

  // Reads the status; gives a function that puts its running list into the state, or does nothing
  // when a later read's list is already there. True when it put it in.
  async function readStatus() {
    statusAsked += 1;
    const number = statusAsked;
    const status = await call("quib_status");
    return () => {
      if (number < statusTaken) return false;
      statusTaken = number;
      quib.running = listOf(status && status.running);
      return true;
    };
  }

  async function refresh() {
    const answers = await Promise.allSettled([call("quib_list"), readStatus(), call("device_current")]);
    const failed = answers.find((answer) => answer.status === "rejected");
    if (failed) {
      setText($("catalog-empty-note"), sentence(failed.reason));
      quib.catalog = [];
    } else {
      const [list, takeStatus, device] = answers.map((answer) => answer.value);
      quib.catalog = listOf(list && list.catalog);
      quib.installed = listOf(list && list.installed);
      takeStatus();
      if (isObject(device)) quib.device = device;
    }

    const banner = $("device-banner");
    const wasShown = !banner.hidden;
    banner.hidden = quib.device.configured === true;
    if (!banner.hidden && !wasShown) lookForKemros();

    lastRead = Date.now();
    await readMarks();
    readSocial();
    // Drawn in stages, each as soon as it is read: the list at once (the grid need not wait for a
    // catalogue's worth of manifests), then the pictures and badges of the manifests that were
    // missing, then the verdicts, which the open card waits for (see VERDICTS_FROM). Each stage
    // names everything it may have written, also when the list could not be read.
    changed(["catalog", "installed", "running", "device", "marks"]);

    const missing = quib.catalog.filter((row) => row && known(row.id) && manifestWanted(row));
    if (missing.length > 0) {
      await readManifests(missing);
      changed(["manifests"]);
    }

    await readModels(false);
  }

  // Whether a catalogue row's manifest is to be read: when none is kept, when the app was just planted
  // or updated, or when the catalogue's version is not the kept manifest's (the catalogue moved on).
  // The manifest kept stays drawn until its successor has come.
  function manifestWanted(row) {
    const kept = quib.manifests.get(row.id);
    if (!isObject(kept) || manifestsDue.has(row.id)) return true;
    return nameable(row.version) && nameable(kept.version) && !sameVersion(row.version, kept.version);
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
          if (isObject(manifest)) {
            quib.manifests.set(row.id, manifest);
            manifestsDue.delete(row.id);
          }
        } catch (ignored) {
          // left for the next refresh
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(MANIFESTS_AT_ONCE, rows.length) }, reader));
  }

  // Reads the status and, when its answer is the newest applied, redraws what shows it: the running
  // list and an open card. A failed read is left to the caller's next turn.
  async function readStatusAndRedraw() {
    const takeStatus = await readStatus();
    if (takeStatus()) changed(["running"]);
  }

  // The status poll: only the running list, never while a job works, one at a time.
  async function poll() {
    if (quib.working.size > 0 || polling) return;
    polling = true;
    try {
      await readStatusAndRedraw();
    } catch (ignored) {
      // the next tick tries again
    } finally {
      polling = false;
    }
  }

  // Nobody sees a hidden main window, so its page reads nothing on its own: the poll's timer stops
  // while the page is hidden and starts again when it is seen, and that first sight reads at once
  // (a full refresh when one is due, else the status). Started by the boot's last step.
  function startPoll() {
    pollStarted = true;
    if (document.hidden) readWhenShown = true;
    else pollTimer = setInterval(poll, POLL_MS);
  }

  function visibilityChanged() {
    if (!pollStarted) return;
    if (document.hidden) {
      clearInterval(pollTimer);
      pollTimer = null;
      readWhenShown = true;
      return;
    }
    if (pollTimer === null) pollTimer = setInterval(poll, POLL_MS);
    cameBack();
  }

  // The window shown again or given the focus: whichever comes first after the page was hidden
  // reads; the other finds the read made.
  function cameBack() {
    if (document.hidden) return;
    if (!readWhenShown) {
      reread();
      return;
    }
    readWhenShown = false;
    if (!reread()) poll();
  }
