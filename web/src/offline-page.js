// Entry of the installed page, which needs no server: the worker's script and
// the WebAssembly files travel inside the document as base64 data blocks and
// are handed to the transcriber as blob addresses.
import { configureTranscriber } from "./transcriber.js";
import "./app.js";

function blobAddressOf(id, type) {
  const block = document.getElementById(id);
  const binary = atob(block.textContent.trim());
  block.remove(); // the text is no longer needed once it is a blob
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return URL.createObjectURL(new Blob([bytes], { type }));
}

const simd = blobAddressOf("wasm-simd", "application/wasm");
configureTranscriber({
  workerUrl: blobAddressOf("transcription-worker", "text/javascript"),
  // The page is never cross-origin isolated, so the threaded build is never chosen.
  wasmPaths: {
    "tfjs-backend-wasm.wasm": blobAddressOf("wasm-plain", "application/wasm"),
    "tfjs-backend-wasm-simd.wasm": simd,
    "tfjs-backend-wasm-threaded-simd.wasm": simd,
  },
});
