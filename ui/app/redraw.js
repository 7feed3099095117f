  // ---- What a change redraws -------------------------------------------------------------------
  // Every view, in the order one change draws them, with the state keys it is drawn from. Whoever
  // changes the state names the keys it changed to `changed`, which draws each view that reads any
  // of them, once. So what a view shows is found in its draw function and its line here, not in
  // every place that writes the state.
  //
  // The open card is that of the app whose card was opened last (`quib.open`, which stays set when
  // the dialog closes). Its two parts are drawn only when there is one, and a change about one app
  // (`id`) draws them only when it is that app's card: another app's job or answer changes nothing
  // on it. The card's failure box is part of its state: renderCardState draws it.
  const DRAWN_FROM = [
    { draw: () => renderCatalog(), keys: ["info", "catalog", "manifests", "marks", "social"] },
    { draw: () => renderInstalled(),
      keys: ["info", "catalog", "installed", "manifests", "running", "working", "needs", "trouble"] },
    { draw: () => renderModels(), keys: ["device_models", "shortBy", "loading", "modelsTrouble"] },
    { draw: () => renderSettings(), keys: ["info", "settings", "device", "account"] },
    { draw: () => renderUpgrade(), keys: ["upgrade"] },
    { draw: () => renderCardFacts(), card: true, keys: ["info", "manifests"] },
    { draw: () => renderCardState(), card: true, waitsForVerdicts: true,
      keys: ["catalog", "installed", "manifests", "running", "working", "needs", "trouble"] },
    { draw: () => renderCardSocial(), card: true, keys: ["account", "conversations", "socialTrouble", "socialWorking"] },
  ];

  // The verdicts on the installed apps (`needs`) are worked out from the installed list and the
  // manifests, and a change of those is always followed by a read of the verdicts on them (a
  // refresh reads the models last). The open card's state waits for that read: drawn from a new
  // list and the verdicts on the old one, it would offer a Start the verdicts are about to refuse,
  // or take a finished job's progress away before it knows which buttons come instead.
  const VERDICTS_FROM = ["installed", "manifests"];

  const KNOWN_KEYS = new Set(DRAWN_FROM.flatMap((view) => view.keys));

  function changed(keys, id) {
    const named = new Set(keys);
    for (const key of named) {
      // A key no view reads is a slip of the writer's, which would leave what it changed undrawn.
      if (!KNOWN_KEYS.has(key)) throw new Error("No view is drawn from " + key);
    }
    const verdictsDue = VERDICTS_FROM.some((key) => named.has(key)) && !named.has("needs");
    for (const view of DRAWN_FROM) {
      if (!view.keys.some((key) => named.has(key))) continue;
      if (view.card && (quib.open === null || (id !== undefined && id !== quib.open))) continue;
      if (view.waitsForVerdicts && verdictsDue) continue;
      view.draw();
    }
  }
