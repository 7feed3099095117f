  // ---- Asking the launcher (both pages) --------------------------------------------------------
  // A command's answer as a promise, whether the bridge throws, answers with a promise or answers
  // at once.
  function call(name, args) {
    try {
      return Promise.resolve(window.quibBridge.invoke(name, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

