  // ---- Seeds and comments on the card ----------------------------------------------------------
  function socialSignInLine() {
    return el("div", { class: "sign-in" },
      el("span", { text: "Sign in with a quib token in Settings to give seeds and comment" }),
      button("Open Settings", "ghost small", openQuibSettings));
  }

  function socialProblem(problem) {
    if (problem.state === "signedOut") return socialSignInLine();
    return el("div", { class: "social-problem" }, el("span", { class: "bad-text", text: problem.message }),
      problem.state === "unverified" ? button("Open quib account", "ghost small", () => {
        call("open_external", { url: (quib.info && quib.info.site ? quib.info.site : "") + "/account/" }).catch((error) => say(sentence(error)));
      }) : null);
  }

  function commentWhen(at) {
    const when = typeof at === "string" || typeof at === "number" ? new Date(at) : null;
    return when && !Number.isNaN(when.getTime()) ? when.toLocaleString() : "";
  }

  function openQuibSettings() {
    closeDialog("card");
    show("settings");
    $("quib-account-settings").scrollIntoView({ behavior: scrollBehavior() });
    if (!quib.account.configured) $("quib-token").focus();
  }

  function renderCardSocial() {
    const id = quib.open;
    const seeds = $("card-seeds");
    const comments = $("card-comments");
    if (id === null) {
      draw(seeds);
      draw(comments);
      return;
    }
    if (!quib.account.configured) {
      draw(seeds, socialSignInLine());
      draw(comments, socialSignInLine());
      return;
    }
    const busy = quib.socialWorking.has(id);
    const view = quib.conversations.get(id);
    const said = [];
    if (view) {
      draw(seeds, el("div", { class: "seeds-head" }, seedStack(view), el("h3", { text: "Seeds" })),
        button(view.mine === true ? "Seed given" : "Give a seed", view.mine === true ? "ghost" : "", () => toggleSeed(id), busy, "seed"));
      const list = listOf(view.comments).filter(isObject);
      if (list.length === 0) said.push(el("p", { class: "note", text: "No comments yet." }));
      for (const comment of list) {
        const author = isObject(comment.author) ? comment.author : {};
        const who = nameable(author.handle) ? "@" + author.handle : (nameable(author.name) ? String(author.name) : "");
        said.push(el("div", { class: "comment" },
          el("div", { class: "comment-head" }, el("strong", { text: who }), el("span", { class: "note", text: commentWhen(comment.at) })),
          el("p", { text: typeof comment.text === "string" ? comment.text : "" })));
      }
    } else {
      draw(seeds, chip(busy ? "Reading" : "Not read"));
    }
    // The field is the app's own: what was typed for one app never shows on another's card.
    const field = el("textarea", { class: "comment-field", id: "card-comment", key: id,
      placeholder: "Leave a comment", "aria-label": "Comment" });
    field.addEventListener("input", () => keepCommentWithinLimit(field));
    const problem = quib.socialTrouble.get(id);
    draw(comments, said, el("div", { class: "comment-form" }, field, button("Post", "small", () => postComment(id), busy)),
      problem ? socialProblem(problem) : null);
  }

  async function socialRequest(id, name, args) {
    quib.socialWorking.add(id);
    changed(["socialWorking"], id);
    let reply = null;
    let keys = ["socialTrouble"];
    try {
      reply = await call(name, args);
      keys = acceptSocial(id, reply);
    } catch (error) {
      quib.socialTrouble.set(id, { state: "error", message: sentence(error) });
    }
    quib.socialWorking.delete(id);
    changed([...keys, "socialWorking"], id);
    return reply;
  }

  function readCardSocial(id) {
    if (quib.socialWorking.has(id) || !quib.account.configured) return;
    socialRequest(id, "quib_social", { id });
  }

  function toggleSeed(id) {
    if (quib.socialWorking.has(id)) return;
    socialRequest(id, "quib_seed_toggle", { id });
  }

  // A comment holds up to 1000 characters counted as the site counts them, as Unicode scalar values
  // (an emoji is one), not as the field's own UTF-16 units; what goes past that is cut, and said.
  const COMMENT_MOST = 1000;
  function keepCommentWithinLimit(field) {
    const characters = Array.from(field.value);
    if (characters.length <= COMMENT_MOST) return;
    field.value = characters.slice(0, COMMENT_MOST).join("");
    say("A comment holds up to 1000 characters, so the end of what you put in was left out.");
  }

  async function postComment(id) {
    if (quib.socialWorking.has(id)) return;
    const field = $("card-comment");
    const text = field.value.trim();
    // The field comes back empty whether the comment is taken or refused.
    field.value = "";
    if (text === "") {
      quib.socialTrouble.set(id, { state: "error", message: "Write a comment first." });
      changed(["socialTrouble"], id);
      return;
    }
    const reply = await socialRequest(id, "quib_comment", { id, text });
    if (isObject(reply) && reply.state === "ok") say("Comment posted.");
  }

  // Takes the site's answer about one app into the state; gives the keys it changed.
  function acceptSocial(id, reply) {
    if (isObject(reply) && reply.state === "ok" && isObject(reply.social)) {
      const social = reply.social;
      quib.conversations.set(id, social);
      quib.socialTrouble.delete(id);
      quib.social[id] = { seeds: social.seeds, comments: listOf(social.comments).length, stack: social.stack };
      return ["conversations", "socialTrouble", "social"];
    }
    const state = isObject(reply) ? reply.state : undefined;
    const message = isObject(reply) && nameable(reply.message) ? reply.message : "That did not work.";
    quib.socialTrouble.set(id, { state, message });
    if (state !== "signedOut") return ["socialTrouble"];
    quib.account = { configured: false, label: null };
    return ["socialTrouble", "account"];
  }

