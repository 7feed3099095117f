  const answerLine = document.getElementById("answer");
  // tone: "" (neutral), "good" or "bad"
  function say(text, tone) {
    answerLine.textContent = text;
    answerLine.className = tone ? "answer " + tone : "answer";
  }

  // The addresses this page may open: none until about_info has answered.
  let allowed = new Set();
  // Whether an update check started here is still running.
  let looking = false;

  function openLink(url) {
    if (!allowed.has(url)) {
      say("The launcher does not open " + quoted(url) + ".", "bad");
      return;
    }
    // Success says nothing: the address opens in the user's browser, never in this window.
    call("open_external", { url }).catch((error) => say(sentence(error), "bad"));
  }

  for (const element of document.querySelectorAll("[data-open]")) {
    element.addEventListener("click", () => openLink(element.getAttribute("data-open")));
  }

  const check = document.getElementById("check-updates");
  check.addEventListener("click", () => {
    if (looking) return;
    looking = true;
    check.disabled = true;
    say("Asking the quib.", "");
    call("update_look")
      .then((found) => {
        if (isObject(found)) {
          const version = nameable(found.version) ? " " + found.version : "";
          say("Kemro App Quib" + version + " is ready. The quib window has the button that installs it.", "good");
        } else {
          say("You are on the newest version.", "good");
        }
      }, (error) => say(sentence(error), "bad"))
      .finally(() => {
        looking = false;
        check.disabled = false;
      });
  });

  document.getElementById("show-log").addEventListener("click", () => {
    call("open_log").then(() => say("The log is showing in your file manager.", "good"),
                          (error) => say(sentence(error), "bad"));
  });

  window.addEventListener("keydown", (event) => {
    // The window closes through the launcher; the answer is never shown.
    if (event.key === "Escape") call("about_close").catch(() => {});
  });

  call("about_info").then((info) => {
    if (!isObject(info)) return;
    allowed = new Set(Array.isArray(info.links) ? info.links.filter((link) => typeof link === "string") : []);
    const version = nameable(info.version) ? "Version " + info.version : "Version";
    document.getElementById("version").textContent =
      typeof info.released === "string" && info.released !== "" ? version + ", released " + info.released : version;
    if (nameable(info.license)) document.getElementById("licence").textContent = info.license + " licence";
  }, () => {
    // Nothing is said: the version line and the licence row keep their words, and with no allowed
    // address every link press is refused here.
  });
