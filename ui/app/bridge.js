  // ---- The bridge ------------------------------------------------------------------------------
  // The only place that touches the launcher's injected object. Everything else goes through
  // `window.quibBridge`, which a test may replace with a fake of its own.
  const native = window.__QUIB__;
  if (!native) return; // opened outside the launcher: the page stays as it is
  window.quibBridge = {
    invoke: (name, args) => native.invoke(name, args),
    listen: (name, handler) => native.listen(name, handler),
  };

  function listen(name, handler) {
    window.quibBridge.listen(name, (event) => {
      try {
        handler(event ? event.payload : undefined);
      } catch (error) {
        console.error(error);
      }
    });
  }

  // `work` (a function giving a promise) made safe to ask for in bursts: one run at a time, and a
  // request that comes meanwhile starts one more run once it has ended and a short pause has let
  // the rest of the burst fold into it, however many came; that run reads the state as it is then,
  // so the last request is always followed by a fresh read. A lone request runs at once.
  const FOLD_PAUSE_MS = 200;
  function coalesced(work) {
    let running = false;
    let again = false;
    const run = () => {
      running = true;
      Promise.resolve()
        .then(work)
        .catch((error) => console.error(error))
        .finally(() => {
          if (!again) {
            running = false;
            return;
          }
          again = false;
          setTimeout(run, FOLD_PAUSE_MS);
        });
    };
    return () => {
      if (running) again = true;
      else run();
    };
  }

