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

  // True when it refreshed.
  function reread() {
    if (!quib.info) return false;
    if (Date.now() - lastRead < READ_AGAIN_MS) return false;
    lastRead = Date.now();
    refresh();
    return true;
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

