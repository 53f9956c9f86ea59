// Builds the page for serving (dist/) and the installed page that needs no
// server (dist-offline/): esbuild bundles the ES modules; the model and the
// WebAssembly files come from node_modules, nothing from any network.
//   node build.mjs            both
import * as esbuild from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildOfflinePage } from "./bundling/offline-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "dist");
const wasmDir = join(here, "node_modules/@tensorflow/tfjs-backend-wasm/dist");
export const WASM_FILES = ["tfjs-backend-wasm.wasm", "tfjs-backend-wasm-simd.wasm", "tfjs-backend-wasm-threaded-simd.wasm"];

export const common = {
  bundle: true,
  minify: true,
  target: "es2020",
  charset: "ascii",
  legalComments: "none",
  logLevel: "warning",
  loader: { ".bin": "binary" },
  // tfjs looks for node's modules behind a check it never passes in a page.
  external: ["fs", "path", "worker_threads", "perf_hooks", "os", "crypto"],
  define: { "process.env.NODE_ENV": '"production"' },
};

async function buildServedPage() {
  rmSync(dist, { recursive: true, force: true });
  mkdirSync(dist, { recursive: true });
  await esbuild.build({ ...common, entryPoints: [join(here, "src/transcription-worker.js")], format: "iife", outfile: join(dist, "transcription-worker.js") });
  await esbuild.build({ ...common, entryPoints: [join(here, "src/transcriber.js")], format: "esm", outfile: join(dist, "transcriber.js") });
  // The page imports the transcriber as the separate module other pages use too.
  await esbuild.build({ ...common, entryPoints: [join(here, "src/app.js")], format: "esm", outfile: join(dist, "app.js"),
                        external: [...common.external, "./transcriber.js"] });
  for (const f of ["index.html", "style.css"]) copyFileSync(join(here, f), join(dist, f));
  for (const f of WASM_FILES) copyFileSync(join(wasmDir, f), join(dist, f));
}

await buildServedPage();
await buildOfflinePage({ here, wasmDir, wasmFiles: WASM_FILES, common });
console.log("web: built dist/ and dist-offline/");
