// Lints each page's script as the browser gets it: the file the build joined from the page's parts,
// checked with ESLint and the rules in ui/eslint.config.mjs. Each finding is told at its place in
// the part it came from. Ends with status 1 on any finding, warnings included.
//
//   node scripts/lint_pages.mjs --page JOINED PART... [--page JOINED PART...]
//
// JOINED is a joined page script of a build (build/test/ui-gen/app.js), followed by its parts in the
// order the build joined them. The build's target quib_lint_pages runs it with both pages:
//   cmake --build build/test --target quib_lint_pages
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const ui = join(root, "ui");

function usage() {
  const lines = readFileSync(fileURLToPath(import.meta.url), "utf8").split("\n");
  const end = lines.findIndex((line) => !line.startsWith("//"));
  console.log(lines.slice(0, end).map((line) => line.replace(/^\/\/ ?/, "")).join("\n"));
}

function pagesOf(args) {
  const pages = [];
  for (const arg of args) {
    if (arg === "--page") pages.push({ joined: null, parts: [] });
    else if (pages.length === 0) throw new Error(`expected --page before ${arg}`);
    else if (pages.at(-1).joined === null) pages.at(-1).joined = arg;
    else pages.at(-1).parts.push(arg);
  }
  if (pages.length === 0 || pages.some((page) => page.parts.length === 0)) {
    throw new Error("each --page needs its joined script and at least one part");
  }
  return pages;
}

// Where each line of the joined script came from. The build writes the parts one after the other,
// byte for byte, each ending with a line break, so a part's lines follow the previous part's. A
// joined file that is not exactly its parts would put every finding at the wrong place.
function lineMap(page) {
  const text = readFileSync(page.joined, "utf8");
  const owners = [];
  let expected = "";
  for (const part of page.parts) {
    const source = readFileSync(part, "utf8");
    expected += source;
    const count = source.split("\n").length - 1;
    for (let line = 1; line <= count; line++) owners.push({ part, line });
  }
  if (text !== expected) {
    throw new Error(`${page.joined} is not its parts joined in the order given; build it again`);
  }
  return { text, owners };
}

async function main(args) {
  if (args.includes("-h") || args.includes("--help")) {
    usage();
    return 0;
  }
  const pages = pagesOf(args);
  let eslint;
  try {
    eslint = createRequire(join(ui, "package.json"))("eslint");
  } catch {
    throw new Error("ESLint is not in ui/node_modules; scripts/setup.sh installs it (npm ci in ui/)");
  }
  const linter = new eslint.ESLint({ cwd: ui, overrideConfigFile: join(ui, "eslint.config.mjs") });

  let findings = 0;
  for (const page of pages) {
    const { text, owners } = lineMap(page);
    // The config names the joined scripts by their file names, as if they sat in ui/.
    const [result] = await linter.lintText(text, { filePath: join(ui, basename(page.joined)) });
    for (const message of result.messages) {
      const owner = owners[message.line - 1] ?? { part: page.joined, line: message.line };
      const kind = message.severity === 2 ? "error" : "warning";
      console.log(`${relative(root, owner.part)}:${owner.line}:${message.column ?? 0}: ${kind}: ` +
                  `${message.message} (${message.ruleId ?? "syntax"})`);
      findings++;
    }
  }
  if (findings > 0) {
    console.log(`${findings} finding${findings === 1 ? "" : "s"} in the page scripts`);
    return 1;
  }
  console.log(`page scripts: no findings (${pages.map((page) => basename(page.joined)).join(", ")})`);
  return 0;
}

main(process.argv.slice(2)).then(
  (status) => { process.exitCode = status; },
  (error) => { console.error(`lint_pages: ${error.message}`); process.exitCode = 2; });
