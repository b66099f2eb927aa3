// Checks the fixtures against the services' published typings (the npm
// packages @anthropic-ai/sdk, @google/genai, openai, pluggy-sdk, @spotify/web-api-ts-sdk,
// stripe, @notionhq/client, resend, @vercel/sdk, n8n-workflow and @octokit/openapi-types, used for their types
// only; OpenRouter's model list, Cal.com's bookings and the error bodies of the
// services that speak OpenAI's protocol without its error shape are written out below).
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
  ["chat-completions.json", "Record<string, ChatCompletion & { error?: CompatibleError }>"],
  ["chat-completions-errors.json", "Record<string, { error: ErrorObject }>"],
  ["compatible-errors.json", "Record<string, CompatibleErrorBody | CompatibleErrorBody[]>"],
  ["chat-completion-chunks.json", "Record<string, ChatCompletionChunk>"],
  ["chat-completion-stream-errors.json", "Record<string, CompatibleErrorBody>"],
  ["models.json", "Record<string, { object: \"list\"; data: Array<Omit<Model, \"created\"> & Partial<Pick<Model, \"created\">>> }>"],
  ["openrouter-models.json", "Record<string, { data: Array<OpenRouterModel | { name: string; created: number }> }>"],
  ["pluggy-items.json", "Record<string, Wire<Item>>"],
  ["pluggy-accounts.json", "Record<string, Wire<PageResponse<Account>>>"],
  ["pluggy-bills.json", "Record<string, Wire<PageResponse<CreditCardBills>>>"],
  ["pluggy-transactions.json", "Record<string, Wire<CursorPageResponse<Transaction>>>"],
  ["pluggy-investments.json", "Record<string, Wire<PageResponse<Investment>>>"],
  ["pluggy-connectors.json", "Record<string, Wire<PageResponse<Connector>>>"],
  ["spotify-accounts.json", "Record<string, Wire<AccessToken> & { scope?: string }>"],
  ["spotify-accounts-errors.json", "Record<string, SpotifyAccountsError>"],
  ["spotify-api.json", "{ me: Wire<UserProfile>; search_tracks: Wire<PartialSearchResult>; search_playlists: Wire<PartialSearchResult>; my_playlists: Wire<Page<SimplifiedPlaylist>>; no_devices: Devices; devices: Devices; active_device: Devices; playing: Wire<PlaybackState>; paused: Wire<PlaybackState> }"],
  ["spotify-api-errors.json", "Record<string, SpotifyApiError>"],
  ["calcom-bookings.json", "Record<string, CalBookings>"],
  ["notion-search.json", "Record<string, Wire<SearchResponse>>"],
  ["resend-emails.json", "Record<string, ListEmailsResponseSuccess>"],
  ["vercel-deployments.json", "Record<string, Wire<GetDeploymentsResponseBody>>"],
  ["stripe-balance.json", "Record<string, Wire<Stripe.Balance>>"],
  ["stripe-charges.json", "Record<string, Wire<Stripe.ApiList<Stripe.Charge>>>"],
  ["n8n-executions.json", "Record<string, N8nExecutionList | N8nExecution[] | N8nExecution>"],
  ["github-user.json", "Record<string, Wire<GitHub[\"private-user\"]>>"],
  ["github-repos.json", "Record<string, Array<Wire<GitHub[\"repository\"]>>>"],
];

let source = `import type { Message } from "@anthropic-ai/sdk/resources/messages/messages";
import type { ErrorResponse } from "@anthropic-ai/sdk/resources/shared";
import type { GenerateContentResponse } from "@google/genai";
import type { ChatCompletion, ChatCompletionChunk } from "openai/resources/chat/completions/completions";
import type { Model } from "openai/resources/models";
import type { ErrorObject } from "openai/resources/shared";
import type { Account, Connector, CreditCardBills, CursorPageResponse, Investment, Item, PageResponse, Transaction } from "pluggy-sdk";
import type { AccessToken, Devices, Page, PartialSearchResult, PlaybackState, SimplifiedPlaylist, UserProfile } from "@spotify/web-api-ts-sdk";
import type Stripe from "stripe";
import type { SearchResponse } from "@notionhq/client";
import type { ListEmailsResponseSuccess } from "resend";
import type { GetDeploymentsResponseBody } from "@vercel/sdk/esm/models/getdeploymentsop.js";
import type { ExecutionStatus, IRunExecutionData, IWorkflowBase } from "n8n-workflow";
import type { components } from "@octokit/openapi-types";
type GitHub = components["schemas"];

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

// Spotify's accounts service refuses a token request with the OAuth error
// body, and its Web API with its error object (their public references; the
// package has no type for either).
interface SpotifyAccountsError {
  error: string;
  error_description?: string;
}
interface SpotifyApiError {
  error: { status: number; message: string; reason?: string };
}

// Cal.com's v2 bookings list (API version 2024-08-13; its public reference,
// no npm typings).
interface CalPerson {
  id?: number;
  name: string;
  email: string;
  username?: string;
  timeZone: string;
  language?: string;
  absent?: boolean;
}
interface CalBooking {
  id: number;
  uid: string;
  title: string;
  description: string;
  hosts: CalPerson[];
  status: "accepted" | "cancelled" | "rejected" | "pending";
  start: string;
  end: string;
  duration: number;
  eventTypeId: number;
  eventType: { id: number; slug: string };
  meetingUrl?: string;
  location?: string;
  absentHost: boolean;
  createdAt: string;
  updatedAt?: string;
  metadata?: Record<string, string>;
  attendees: CalPerson[];
  guests?: string[];
  bookingFieldsResponses: Record<string, unknown>;
}
interface CalBookings {
  status: "success";
  data: CalBooking[];
  pagination?: {
    totalItems: number;
    remainingItems: number;
    returnedItems: number;
    itemsPerPage: number;
    currentPage: number;
    totalPages: number;
    hasNextPage: boolean;
    hasPreviousPage: boolean;
  };
}

// n8n's executions of its public API (the list, and one execution with its
// data); the package types the run data and the status.
interface N8nExecution {
  id: string | number;
  finished: boolean;
  mode: string;
  retryOf: string | null;
  retrySuccessId: string | null;
  startedAt: string;
  stoppedAt: string | null;
  workflowId: string;
  waitTill: string | null;
  status: ExecutionStatus;
  workflowData?: Wire<IWorkflowBase>;
  data?: Wire<IRunExecutionData>;
}
interface N8nExecutionList {
  data: N8nExecution[];
  nextCursor: string | null;
}

// The error object of Google's APIs; the package has no type for the wire form.
interface GeminiErrorBody {
  error: { code: number; message: string; status: string; details?: Array<Record<string, unknown>> };
}

// The error object of OpenRouter, Google's OpenAI-compatible endpoint and
// llama.cpp's server: a numeric code beside the message.
interface CompatibleError {
  code: number;
  message: string;
  status?: string;
  type?: string;
  metadata?: Record<string, unknown>;
}
interface CompatibleErrorBody {
  error: CompatibleError;
}

// One model of OpenRouter's list (its API reference).
interface OpenRouterModel {
  id: string;
  canonical_slug: string;
  name: string;
  created: number;
  description: string;
  context_length: number;
  architecture?: {
    modality: string;
    input_modalities: string[];
    output_modalities: string[];
    tokenizer: string;
    instruct_type: string | null;
  };
  pricing: { prompt: string; completion: string; request?: string; image?: string };
  top_provider: { context_length: number | null; max_completion_tokens: number | null; is_moderated: boolean };
  per_request_limits: Record<string, string> | null;
  supported_parameters: string[];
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
