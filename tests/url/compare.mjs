// Reads the corpus with Node's own URL (the WHATWG parser browsers share) and
// with the program's parser (through url_dump), and reports every input on
// which the two disagree.
//   node compare.mjs <url_dump program> <corpus.json>
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [dump, corpusFile] = process.argv.slice(2);
const corpus = JSON.parse(readFileSync(corpusFile, "utf8"));

const names = ["href", "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"];
function node(entry) {
  const [input, base] = Array.isArray(entry) ? entry : [entry];
  const line = { input };
  if (base !== undefined) line.base = base;
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    line.parts = Object.fromEntries(names.map((n) => [n, u[n]]));
  } catch {
    line.failure = true;
  }
  return line;
}

const run = spawnSync(dump, [corpusFile], { encoding: "utf8", maxBuffer: 64 << 20 });
if (run.status !== 0) {
  process.stderr.write(run.stderr ?? "");
  console.log(`url_dump failed (${run.status ?? run.signal})`);
  process.exit(1);
}
const ours = run.stdout.split("\n").filter((l) => l !== "").map((l) => JSON.parse(l));
if (ours.length !== corpus.length) {
  console.log(`url_dump read ${ours.length} of ${corpus.length} inputs`);
  process.exit(1);
}
let differ = 0;
corpus.forEach((entry, i) => {
  const theirs = node(entry);
  const a = JSON.stringify(ours[i]);
  const b = JSON.stringify(theirs);
  if (a !== b) {
    ++differ;
    console.log(`differs: ${JSON.stringify(entry)}\n  ours: ${a}\n  node: ${b}`);
  }
});
if (differ) {
  console.log(`${differ} of ${corpus.length} inputs read differently`);
  process.exit(1);
}
console.log(`all ${corpus.length} inputs read as Node reads them`);
