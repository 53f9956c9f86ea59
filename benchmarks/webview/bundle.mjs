// Bundles the page's transcriber and its worker from web/src (as web/build.mjs
// does for the app), the benchmark's probe worker and the basic-pitch package's
// own code with its model (the yardstick), into a folder of its own, so that it measures
// the sources as they are, without touching web/dist. For comparing settings,
// the worker's thread count and windows per run can be fixed:
//   node benchmarks/webview/bundle.mjs OUT_DIR [--threads N] [--windows-per-run N]
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const esbuild = createRequire(join(web, "package.json"))("esbuild");
const wasmDir = join(web, "node_modules/@tensorflow/tfjs-backend-wasm/dist");
const WASM_FILES = ["tfjs-backend-wasm.wasm", "tfjs-backend-wasm-simd.wasm", "tfjs-backend-wasm-threaded-simd.wasm"];

const [out, ...rest] = process.argv.slice(2);
const option = (name) => {
  const i = rest.indexOf(name);
  return i >= 0 ? Number(rest[i + 1]) : null;
};
const threads = option("--threads");
const windowsPerRun = option("--windows-per-run");

/** The worker's source with its settings fixed; fails loudly when they are no longer where expected. */
function replaceOnce(source, pattern, replacement, what) {
  if (!pattern.test(source)) throw new Error(`the worker no longer has ${what}`);
  return source.replace(pattern, replacement);
}
const fixedSettings = {
  name: "fixed-settings",
  setup(build) {
    build.onLoad({ filter: /model-threads\.js$/ }, ({ path }) => {
      let source = readFileSync(path, "utf8");
      if (threads !== null) {
        source = replaceOnce(source, /export function modelThreadsHere\(([^)]*)\) \{/,
                             `export function modelThreadsHere($1) { return ${threads};`, "modelThreadsHere()");
      }
      return { contents: source, loader: "js", resolveDir: dirname(path) };
    });
    build.onLoad({ filter: /transcription-worker\.js$/ }, ({ path }) => {
      let source = readFileSync(path, "utf8");
      if (windowsPerRun !== null) {
        source = replaceOnce(source, /const WINDOWS_PER_RUN = \d+;/, `const WINDOWS_PER_RUN = ${windowsPerRun};`, "WINDOWS_PER_RUN");
      }
      return { contents: source, loader: "js", resolveDir: dirname(path) };
    });
  },
};

const common = {
  bundle: true, minify: true, target: "es2020", charset: "ascii", legalComments: "none", logLevel: "warning",
  absWorkingDir: web,
  nodePaths: [join(web, "node_modules")], // for the probe worker, which lies outside web/
  loader: { ".bin": "binary" },
  external: ["fs", "path", "worker_threads", "perf_hooks", "os", "crypto"],
  define: { "process.env.NODE_ENV": '"production"' },
};
mkdirSync(out, { recursive: true });
await esbuild.build({ ...common, entryPoints: [join(web, "src/transcription-worker.js")], format: "iife",
                      outfile: join(out, "transcription-worker.js"), plugins: [fixedSettings] });
await esbuild.build({ ...common, entryPoints: [join(web, "src/transcriber.js")], format: "esm", outfile: join(out, "transcriber.js") });
await esbuild.build({ ...common, entryPoints: [join(here, "live-entry.js")], format: "esm", outfile: join(out, "live.js") });
await esbuild.build({ ...common, entryPoints: [join(here, "probe-worker.js")], format: "iife",
                      outfile: join(out, "probe-worker.js") });
await esbuild.build({ ...common, entryPoints: [join(here, "package-anchor.js")], format: "esm",
                      outfile: join(out, "package-anchor.js"), alias: { "@tensorflow/tfjs": join(here, "tfjs-for-package.js") } });
for (const f of WASM_FILES) copyFileSync(join(wasmDir, f), join(out, f));
mkdirSync(join(out, "basic-pitch-model"), { recursive: true });
for (const f of ["model.json", "group1-shard1of1.bin"]) {
  copyFileSync(join(web, "node_modules/@spotify/basic-pitch/model", f), join(out, "basic-pitch-model", f));
}
