// What the linter checks in the page scripts. It reads each page's script whole, as the build joins
// it from its parts (scripts/lint_pages.mjs), so a name is judged across every part of its page:
// one defined in ui/shared/ and used in ui/app/ is defined, and one no part uses is unused.
import globals from "globals";

export default [
  {
    files: ["app.js", "about.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: {
        ...globals.browser,
        // The object the launcher injects before the page's scripts, and the page's own handle on
        // it that a test may replace.
        __QUIB__: "readonly",
        quibBridge: "writable",
      },
    },
    linterOptions: {
      reportUnusedDisableDirectives: "error",
    },
    rules: {
      "no-undef": "error",
      // A catch that deliberately drops its error names it `ignored`.
      "no-unused-vars": ["error", { caughtErrors: "all", caughtErrorsIgnorePattern: "^ignored$" }],
      "no-redeclare": "error",
      "no-dupe-keys": "error",
      "no-unreachable": "error",
      "eqeqeq": "error",
      // The window has properties named like the pages' own values and functions (a card's `status`,
      // the jobs' `open` and `stop`). Were one of those not defined where it is used, the window's
      // would be taken in silence; the pages reach the window's own as window.name and so on.
      "no-restricted-globals": ["error", "name", "status", "event", "length", "open", "close", "stop",
                                "find", "origin", "top", "parent", "self", "print"],
    },
  },
];
