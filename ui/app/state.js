  // ---- State -----------------------------------------------------------------------------------
  const quib = {
    info: null,
    settings: { autostart: false, quibOnPath: false, manualBase: null },
    device: { configured: false, base: null },
    catalog: [],
    installed: [],
    running: [],
    manifests: new Map(),
    working: new Map(),
    device_models: null,
    needs: {},
    modelsTrouble: null,
    loading: new Set(),
    shortBy: {},
    marks: {},
    social: {},
    account: { configured: false, label: null },
    conversations: new Map(),
    socialTrouble: new Map(),
    socialWorking: new Set(),
    upgrade: null,
    trouble: new Map(),
    open: null,
  };

  let lastRead = 0;
  let toastTimer = null;
  let socialFor = "";
  let socialRead = 0;
  let chosenBase = null;
  let upgrading = false;
  let polling = false;
  // The status poll's timer: set from the end of the boot on, while the page can be seen.
  let pollTimer = null;
  let pollStarted = false;
  // Set while the page is hidden: the first sight of it again reads the status at once.
  let readWhenShown = false;
  // Apps whose manifest is to be read again at the next refresh though one is kept: the manifest of
  // an app just planted or updated may be older than what now runs.
  const manifestsDue = new Set();

  const READ_AGAIN_MS = 8000;
  // The status poll goes at that pace too, unless a benchmark's launcher asked for a faster one
  // (test and demo builds only), which it gives the page in the page's address.
  const POLL_MS = (() => {
    const asked = Number(new URLSearchParams(window.location.search).get("poll"));
    return Number.isInteger(asked) && asked >= 100 ? asked : READ_AGAIN_MS;
  })();
  const SOCIAL_AGAIN_MS = 60000;
  const NEW_FOR_MS = 2592000000;

