// Checks the GitHub tasks' two GraphQL queries, as the program sends them,
// against GitHub's published schema (npm @octokit/graphql-schema, validated
// with graphql's own rules): a misspelt field or a wrong argument fails here.
//   node github_queries.mjs <app/web folder> <github.cpp>
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [web, source] = process.argv.slice(2).map((p) => resolve(p));
const { validate } = await import(pathToFileURL(join(web, "node_modules/@octokit/graphql-schema/index.js")).href);

const text = readFileSync(source, "utf8");
let failed = false;
for (const name of ["kPulseQuery", "kActivityQuery"]) {
  const m = new RegExp(`${name} = R"\\(([\\s\\S]*?)\\)";`).exec(text);
  if (!m) {
    console.log(`${name}: not found in ${source}`);
    failed = true;
    continue;
  }
  const errors = validate(m[1]);
  for (const e of errors) console.log(`${name}: ${e.message}`);
  if (errors.length > 0) failed = true;
}
if (failed) process.exit(1);
console.log("the queries match GitHub's schema");
