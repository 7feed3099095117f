  // ---- Reading answers (both pages) ------------------------------------------------------------
  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // A figure that can stand in a sentence: anything else is left out of it.
  function nameable(value) {
    return (typeof value === "string" && value !== "") || (typeof value === "number" && Number.isFinite(value));
  }

  // A failure as one sentence, said the same way in every window.
  function sentence(error) {
    if (error === null || error === undefined || error === "") return "Something went wrong and nothing said what.";
    if (typeof error === "string") return error;
    if (typeof error === "object" && typeof error.message === "string" && error.message !== "") return error.message;
    if (typeof error === "object") {
      try {
        return JSON.stringify(error);
      } catch (ignored) {
        return String(error);
      }
    }
    return String(error);
  }

