// Checks the fixtures against the services' published typings (the npm
// packages @anthropic-ai/sdk and @google/genai, used for their types only).
// Each fixture file becomes an object literal that `satisfies` its type, so a
// misspelt member or a value the service never sends fails the check.
//   node typecheck.mjs <app/web folder> <fixtures folder>
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const [web, fixtures] = process.argv.slice(2).map((p) => resolve(p));

const checks = [
  ["messages.json", "Record<string, Message>"],
  ["messages-errors.json", "Record<string, ErrorResponse>"],
  ["generate-content.json", "Record<string, Wire<GenerateContentResponse>>"],
  ["generate-content-errors.json", "Record<string, GeminiErrorBody>"],
];

let source = `import type { Message } from "@anthropic-ai/sdk/resources/messages/messages";
import type { ErrorResponse } from "@anthropic-ai/sdk/resources/shared";
import type { GenerateContentResponse } from "@google/genai";

// The JSON form of a typing: enums as their texts, methods left out, every
// member optional as the service omits what it does not set.
type Wire<T> = T extends (...args: never[]) => unknown
  ? never
  : T extends string
    ? \`\${T}\`
    : T extends number | boolean | null | undefined
      ? T
      : T extends Array<infer U>
        ? Array<Wire<U>>
        : T extends object
          ? { [K in keyof T as T[K] extends (...args: never[]) => unknown ? never : K]?: Wire<T[K]> }
          : T;

// The error object of Google's APIs; the package has no type for the wire form.
interface GeminiErrorBody {
  error: { code: number; message: string; status: string; details?: Array<Record<string, unknown>> };
}
`;
checks.forEach(([file, type], i) => {
  source += `\nexport const fixture${i} = ${readFileSync(join(fixtures, file), "utf8").trim()} satisfies ${type};\n`;
});

const dir = mkdtempSync(join(tmpdir(), "tovel-fixtures-"));
try {
  writeFileSync(join(dir, "check.ts"), source);
  const config = {
    compilerOptions: {
      target: "ES2022",
      module: "ESNext",
      moduleResolution: "bundler",
      strict: true,
      noEmit: true,
      skipLibCheck: true,
      baseUrl: web,
      paths: { "*": ["node_modules/*", "node_modules/@types/*"] },
      typeRoots: [join(web, "node_modules/@types")],
      types: ["node"],
    },
    files: ["check.ts"],
  };
  writeFileSync(join(dir, "tsconfig.json"), JSON.stringify(config, null, 1));
  const tsc = spawnSync(process.execPath, [join(web, "node_modules/typescript/bin/tsc"), "-p", dir], {
    encoding: "utf8",
  });
  process.stdout.write(tsc.stdout ?? "");
  process.stderr.write(tsc.stderr ?? "");
  if (tsc.status !== 0) process.exit(1);
  console.log(`fixtures match the typings: ${checks.map(([f]) => f).join(", ")}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
