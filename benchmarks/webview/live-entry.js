// What the benchmark's live step uses of the page: its live feed and its note table.
export { startLiveFeed } from "../../web/src/ui/live-feed.js";
export { toNoteTable } from "../../web/src/ui/note-table.js";
