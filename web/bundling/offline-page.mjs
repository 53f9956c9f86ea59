// Builds the installed page as one document: style, script, worker,
// WebAssembly and model inside it, so the app's resource provider can serve
// it alone. The app's resources reach the web view as windows-1252 whatever
// the page declares, so the document is kept to ASCII, and its Content
// Security Policy allows its one script and one style sheet by hash.
import * as esbuild from "esbuild";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const OFFLINE_PAGE_NAME = "webviewplugin-gui-fallback.html";

const sha256 = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
const base64Block = (id, bytes) =>
  `<script type="application/octet-stream" id="${id}">${Buffer.from(bytes).toString("base64")}</script>`;

// Non-ASCII characters as HTML character references and CSS escapes.
const asciiHtml = (text) => text.replace(/[^\x00-\x7f]/gu, (c) => `&#x${c.codePointAt(0).toString(16)};`);
const asciiCss = (text) => text.replace(/[^\x00-\x7f]/gu, (c) => `\\${c.codePointAt(0).toString(16)} `);

export async function buildOfflinePage({ here, wasmDir, common }) {
  const bundle = async (entry, format) => {
    // The transcriber finds its files through import.meta only when nobody told it
    // where they are; this page always tells it.
    const result = await esbuild.build({ ...common, entryPoints: [join(here, entry)], format, write: false,
                                         logOverride: { "empty-import-meta": "silent" } });
    return result.outputFiles[0].text;
  };
  const worker = await bundle("src/transcription-worker.js", "iife");
  const script = await bundle("src/offline-page.js", "iife");
  if (!/^[\x00-\x7f]*$/.test(script) || script.includes("</script")) throw new Error("offline page script must be ASCII and hold no </script");
  const style = asciiCss(readFileSync(join(here, "style.css"), "utf8"));

  const policy = [
    "default-src 'none'",
    `script-src ${sha256(script)} 'wasm-unsafe-eval'`,
    "worker-src blob:",
    `style-src ${sha256(style)}`,
    "connect-src blob: data: juce:",
    "media-src blob: data:",
    "img-src data: blob:",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");

  let html = readFileSync(join(here, "index.html"), "utf8");
  html = html
    .replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/s, `<meta http-equiv="Content-Security-Policy" content="${policy}">`)
    .replace(/\s*<link rel="stylesheet" href="style.css">/, "")
    .replace(/\s*<script type="module" src="app.js"><\/script>/, "");
  if (html.includes('src="app.js"') || html.includes('href="style.css"')) throw new Error("index.html: the page's script or style tag was not found");
  html = asciiHtml(html)
    .replace("</head>", () => `<style>${style}</style>\n</head>`)
    .replace("</body>", () => [
      base64Block("transcription-worker", Buffer.from(worker, "utf8")),
      base64Block("wasm-plain", readFileSync(join(wasmDir, "tfjs-backend-wasm.wasm"))),
      base64Block("wasm-simd", readFileSync(join(wasmDir, "tfjs-backend-wasm-simd.wasm"))),
      `<script>${script}</script>`,
      "</body>",
    ].join("\n"));

  const out = join(here, "dist-offline");
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, OFFLINE_PAGE_NAME), html, "ascii");
}
