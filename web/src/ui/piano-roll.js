// The piano roll: the take's notes on a canvas over its time axis, with a
// small keyboard, a ruler (seconds, or bars at the quantize tempo), zoom,
// scrolling and a playhead. Only the notes in view are drawn. With a note
// editor it also edits them: select (click, Shift+click, a box), drag to move,
// drag an end to lengthen or shorten, double-click or Ctrl+click to add, keys.
import { EMPTY_TABLE, noteAt, notesAround } from "./note-table.js";
import { DRAG_START_PX, dragMove, keyEdit, noteHit } from "./roll-editing.js";
import { columnPeaks } from "./waveform.js";
import {
  barTicks, beatTimes, clampView, fitView, formatRulerTime, isBlackKey, pitchAtY, pitchName, pitchRow, pitchSpan,
  scrollView, timeTicks, timeToX, visibleEnd, xToTime, zoomView,
} from "./roll-view.js";

const KEYS_WIDTH = 36;
const RULER_HEIGHT = 20;
const WAVE_HEIGHT = 22;                        // the take's loudness, between the ruler and the notes
const NOTES_TOP = RULER_HEIGHT + WAVE_HEIGHT;
const ZOOM_STEP = 1.5;
const LIVE_SECONDS = 20;               // what a take being recorded shows of its end
const SCROLLBAR_STEPS_PER_VIEW = 20;   // one arrow key press on the scrollbar moves a twentieth of the view

const COLORS = {
  background: "#ffffff",
  blackRow: "#eef1f6",
  octaveLine: "#c9d0db",
  grid: "#e1e5ec",
  barGrid: "#aab4c4",
  beatGrid: "#e6e9ef",
  ruler: "#f3f5f8",
  rulerText: "#4a5365",
  whiteKey: "#ffffff",
  blackKey: "#39404d",
  keyLine: "#c9d0db",
  keyText: "#4a5365",
  afterTake: "#f6f7f9",
  playhead: "#d0452f",
  hover: "#1c2330",
  wave: "#8a99b3",
  waveLane: "#f8f9fb",
  text: "#1c2330",
  message: "#5a6475",
  selected: "#e0651c",
  selectedFill: "#f4a261",
  box: "rgba(224, 101, 28, 0.12)",
};
// Velocity as colour intensity: quiet notes pale, loud ones deep blue.
const NOTE_SHADES = Array.from({ length: 16 }, (_, i) => `hsl(220, 78%, ${74 - i * 2.6}%)`);
const noteShade = (velocity) => NOTE_SHADES[Math.min(15, Math.floor(velocity * 16))];

/** `editor` (editing/note-editor.js, optional) makes the notes editable; the roll draws `setNotes`' table either way. */
export function createPianoRoll({ canvas, scrollbar, zoomInButton, zoomOutButton, fitButton, onSeek, editor = null }) {
  const context = canvas.getContext("2d");
  let table = EMPTY_TABLE;
  let duration = 0;
  let view = { start: 0, pxPerSec: 100 };
  let barTempo = null;
  let playhead = null;
  let message = "";
  let envelope = null;  // the take's peaks (waveform.js), once its audio is here
  let pointer = null;   // { x, y } over the note area, for the readout of what is under it
  let size = { width: 0, height: 0, ratio: 1 };
  let frameRequested = false;
  let layout = null;    // the pitch rows as last drawn, for the pointer's pitch
  let gesture = null;   // a press on the notes: { mode: "press" | "move" | "start" | "end" | "box", x0, y0, x, y, add, hit }

  const noteAreaWidth = () => Math.max(1, size.width - KEYS_WIDTH);
  const setView = (next) => { view = clampView(next, duration, noteAreaWidth()); invalidate(); };

  function invalidate() {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(() => { frameRequested = false; draw(); });
  }

  function fitCanvasToBox() {
    const box = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(box.width);
    const height = Math.round(box.height);
    if (width === size.width && height === size.height && ratio === size.ratio) return;
    const keepFit = view.pxPerSec <= fitView(duration, noteAreaWidth()).pxPerSec + 1e-9;
    size = { width, height, ratio };
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    view = keepFit ? fitView(duration, noteAreaWidth()) : clampView(view, duration, noteAreaWidth());
  }

  function draw() {
    fitCanvasToBox();
    const { width, height, ratio } = size;
    if (!width || !height) return;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.fillStyle = COLORS.background;
    context.fillRect(0, 0, width, height);

    const span = pitchSpan(table.lowPitch, table.highPitch);
    const areaWidth = noteAreaWidth();
    const areaHeight = height - NOTES_TOP;
    const t0 = view.start;
    const t1 = visibleEnd(view, areaWidth);
    const xOf = (time) => KEYS_WIDTH + timeToX(view, time);
    const rowOf = (pitch) => {
      const row = pitchRow(pitch, span, areaHeight);
      return { y: NOTES_TOP + row.y, height: row.height };
    };

    // Rows: black-key rows shaded, a line under every C.
    for (let pitch = span.low; pitch <= span.high; pitch++) {
      const row = rowOf(pitch);
      if (isBlackKey(pitch)) {
        context.fillStyle = COLORS.blackRow;
        context.fillRect(KEYS_WIDTH, row.y, areaWidth, row.height);
      }
      if (pitch % 12 === 0) {
        context.fillStyle = COLORS.octaveLine;
        context.fillRect(KEYS_WIDTH, Math.round(row.y + row.height) - 1, areaWidth, 1);
      }
    }

    // Time grid and ruler marks.
    const marks = !duration ? []
      : barTempo
      ? barTicks(view, areaWidth, barTempo).map(({ time, bar }) => ({ time, label: String(bar), strong: true }))
      : (({ step, ticks }) => ticks.map((time) => ({ time, label: formatRulerTime(time, step), strong: false })))(
          timeTicks(view, areaWidth));
    if (barTempo && duration) {
      context.fillStyle = COLORS.beatGrid;
      for (const time of beatTimes(view, areaWidth, barTempo)) context.fillRect(Math.round(xOf(time)), NOTES_TOP, 1, areaHeight);
    }
    for (const { time, strong } of marks) {
      context.fillStyle = strong ? COLORS.barGrid : COLORS.grid;
      context.fillRect(Math.round(xOf(time)), RULER_HEIGHT, 1, WAVE_HEIGHT + areaHeight);
    }

    // The stretch after the take's end (only seen when the take is shorter than the view).
    if (duration < t1) {
      context.fillStyle = COLORS.afterTake;
      context.fillRect(xOf(duration), RULER_HEIGHT, areaWidth, WAVE_HEIGHT + areaHeight);
    }

    drawWaveform(areaWidth);

    layout = { span, areaHeight };
    drawNotes(t0, t1, span, xOf, rowOf);

    drawRuler(marks, width);
    drawKeyboard(span, areaHeight, rowOf);

    if (playhead !== null && playhead >= t0 && playhead <= t1) {
      context.fillStyle = COLORS.playhead;
      context.fillRect(Math.round(xOf(playhead)) - 1, 0, 2, height);
    }

    if (pointer && !message) drawPointerReadout(span, areaHeight, width, rowOf);
    if (message) drawMessage(areaWidth, areaHeight);
    updateScrollbar();
  }

  // Notes in view only; selected ones on top, where a drag in progress puts them.
  function drawNotes(t0, t1, span, xOf, rowOf) {
    const { start, end, pitch, velocity } = table;
    const selected = table.selected;
    const drag = dragPreview(span);
    const drawNote = (i, from, to, key, outline) => {
      if (key < span.low || key > span.high || to <= t0 || from >= t1) return;
      const row = rowOf(key);
      const x = xOf(from);
      const w = Math.max(1.5, (to - from) * view.pxPerSec);
      context.fillStyle = outline ? COLORS.selectedFill : noteShade(velocity[i]);
      context.fillRect(x, row.y + 0.5, w, Math.max(1, row.height - 1));
      if (outline) {
        context.strokeStyle = COLORS.selected;
        context.lineWidth = 1.5;
        context.strokeRect(x, row.y + 0.5, w, Math.max(1, row.height - 1));
      }
    };
    const [from, to] = notesAround(table, t0, t1);
    for (let i = from; i < to; i++) if (!selected?.[i]) drawNote(i, start[i], end[i], pitch[i], false);
    if (!selected) return;
    // A drag can bring selected notes from outside the view into it.
    const [selectedFrom, selectedTo] = notesAround(table, t0 - Math.max(0, drag.later), t1 - Math.min(0, drag.earlier));
    for (let i = selectedFrom; i < selectedTo; i++) {
      if (!selected[i]) continue;
      const noteStart = start[i] + drag.later + drag.startBy;
      const noteEnd = Math.max(noteStart + 0.001, end[i] + drag.later + drag.endBy);
      drawNote(i, noteStart, noteEnd, Math.min(127, Math.max(0, pitch[i] + drag.semitones)), true);
    }
    if (gesture?.mode === "box") {
      const x = Math.min(gesture.x0, gesture.x);
      const y = Math.min(gesture.y0, gesture.y);
      context.fillStyle = COLORS.box;
      context.fillRect(x, y, Math.abs(gesture.x - gesture.x0), Math.abs(gesture.y - gesture.y0));
      context.strokeStyle = COLORS.selected;
      context.lineWidth = 1;
      context.strokeRect(x + 0.5, y + 0.5, Math.abs(gesture.x - gesture.x0), Math.abs(gesture.y - gesture.y0));
    }
  }

  // How the drag in progress shows the selected notes: moved (later, semitones) or an edge moved.
  function dragPreview(span) {
    const none = { later: 0, earlier: 0, startBy: 0, endBy: 0, semitones: 0 };
    if (!gesture || !["move", "start", "end"].includes(gesture.mode)) return none;
    const { seconds, semitones } = dragMove(gesture.x - gesture.x0, gesture.y - gesture.y0, view.pxPerSec, rowHeight(span));
    if (gesture.mode === "move") return { ...none, later: seconds, earlier: seconds, semitones };
    return gesture.mode === "start" ? { ...none, startBy: seconds, earlier: seconds } : { ...none, endBy: seconds };
  }

  // Edits apply to the editor's notes only, not to a table shown without it.
  const editing = () => editor !== null && table === editor.table && !message;
  const rowHeight = (span) => (layout ? layout.areaHeight : 1) / (span.high - span.low + 1);

  // The note (or pitch and time) under the pointer, in the ruler's right end.
  function drawPointerReadout(span, areaHeight, width, rowOf) {
    const pitch = pitchAtY(pointer.y - NOTES_TOP, span, areaHeight);
    const time = xToTime(view, pointer.x - KEYS_WIDTH);
    if (pitch === null || time < 0 || time > duration) return;
    const index = noteAt(table, time, pitch);
    let text = `${pitchName(pitch)} at ${formatRulerTime(time, 0.01)}`;
    if (index >= 0) {
      const { start, end, velocity } = table;
      const row = rowOf(pitch);
      context.strokeStyle = COLORS.hover;
      context.lineWidth = 1.5;
      context.strokeRect(KEYS_WIDTH + timeToX(view, start[index]), row.y + 0.5,
                         Math.max(1.5, (end[index] - start[index]) * view.pxPerSec), Math.max(1, row.height - 1));
      text = `${pitchName(pitch)} · ${formatRulerTime(start[index], 0.01)}–${formatRulerTime(end[index], 0.01)}` +
             ` · velocity ${Math.round(velocity[index] * 127)}`;
    }
    context.font = "11px system-ui, sans-serif";
    context.textAlign = "right";
    context.textBaseline = "middle";
    const boxWidth = context.measureText(text).width + 10;
    context.fillStyle = COLORS.ruler;
    context.fillRect(width - boxWidth, 0, boxWidth, RULER_HEIGHT - 1);
    context.fillStyle = COLORS.text;
    context.fillText(text, width - 5, RULER_HEIGHT / 2 - 1);
  }

  function drawMessage(areaWidth, areaHeight) {
    context.fillStyle = COLORS.message;
    context.font = "15px system-ui, sans-serif";
    context.textAlign = "center";
    context.textBaseline = "middle";
    // Word-wrapped to the note area: error messages can be long.
    const lines = [];
    for (const word of message.split(" ")) {
      const line = lines.length ? `${lines[lines.length - 1]} ${word}` : word;
      if (lines.length && context.measureText(line).width <= areaWidth - 40) lines[lines.length - 1] = line;
      else lines.push(word);
    }
    const lineHeight = 20;
    const top = NOTES_TOP + areaHeight / 2 - ((lines.length - 1) * lineHeight) / 2;
    lines.forEach((line, i) => context.fillText(line, KEYS_WIDTH + areaWidth / 2, top + i * lineHeight));
  }

  function drawWaveform(areaWidth) {
    context.fillStyle = COLORS.waveLane;
    context.fillRect(0, RULER_HEIGHT, KEYS_WIDTH + areaWidth, WAVE_HEIGHT);
    context.fillStyle = COLORS.keyLine;
    context.fillRect(0, NOTES_TOP - 1, KEYS_WIDTH + areaWidth, 1);
    context.fillStyle = COLORS.keyText;
    context.font = "10px system-ui, sans-serif";
    context.textAlign = "left";
    context.textBaseline = "middle";
    context.fillText("Take", 3, RULER_HEIGHT + WAVE_HEIGHT / 2);
    if (!envelope) return;
    const middle = RULER_HEIGHT + WAVE_HEIGHT / 2;
    const reach = WAVE_HEIGHT / 2 - 2;
    const columns = Math.ceil(areaWidth);
    const peaks = columnPeaks(envelope, view.start, view.pxPerSec, columns);
    context.fillStyle = COLORS.wave;
    for (let x = 0; x < columns; x++) {
      // Square root: quiet playing still shows, loud playing does not flatten into a band.
      const half = Math.max(0.5, Math.sqrt(peaks[x]) * reach);
      context.fillRect(KEYS_WIDTH + x, middle - half, 1, half * 2);
    }
  }

  function drawRuler(marks, width) {
    context.fillStyle = COLORS.ruler;
    context.fillRect(0, 0, width, RULER_HEIGHT);
    context.fillStyle = COLORS.keyLine;
    context.fillRect(0, RULER_HEIGHT - 1, width, 1);
    context.font = "11px system-ui, sans-serif";
    context.textAlign = "left";
    context.textBaseline = "middle";
    for (const { time, label } of marks) {
      const x = Math.round(KEYS_WIDTH + timeToX(view, time));
      context.fillStyle = COLORS.rulerText;
      context.fillRect(x, RULER_HEIGHT - 6, 1, 5);
      // A label cut by the right edge reads as another time: leave it out.
      if (x + 3 + context.measureText(label).width <= width) context.fillText(label, x + 3, RULER_HEIGHT / 2 - 1);
    }
    if (barTempo) {
      context.fillStyle = COLORS.ruler;
      context.fillRect(0, 0, KEYS_WIDTH, RULER_HEIGHT - 1);
      context.fillStyle = COLORS.rulerText;
      context.fillText("Bar", 4, RULER_HEIGHT / 2 - 1);
    }
  }

  function drawKeyboard(span, areaHeight, rowOf) {
    context.fillStyle = COLORS.whiteKey;
    context.fillRect(0, NOTES_TOP, KEYS_WIDTH, areaHeight);
    const rowHeight = areaHeight / (span.high - span.low + 1);
    context.font = `${Math.min(11, Math.max(8, rowHeight * 1.6))}px system-ui, sans-serif`;
    context.textAlign = "right";
    context.textBaseline = "middle";
    for (let pitch = span.low; pitch <= span.high; pitch++) {
      const row = rowOf(pitch);
      if (isBlackKey(pitch)) {
        context.fillStyle = COLORS.blackKey;
        context.fillRect(0, row.y, KEYS_WIDTH * 0.6, row.height);
      }
      if (pitch % 12 === 0) {
        context.fillStyle = COLORS.keyLine;
        context.fillRect(0, Math.round(row.y + row.height) - 1, KEYS_WIDTH, 1);
        context.fillStyle = COLORS.keyText;
        context.fillText(pitchName(pitch), KEYS_WIDTH - 3, row.y + row.height / 2);
      }
    }
    context.fillStyle = COLORS.keyLine;
    context.fillRect(KEYS_WIDTH - 1, RULER_HEIGHT, 1, WAVE_HEIGHT + areaHeight);
  }

  function updateScrollbar() {
    const seconds = visibleSeconds();
    const room = Math.max(0, duration - seconds);
    const steps = Math.max(1, Math.round((room / seconds) * SCROLLBAR_STEPS_PER_VIEW));
    scrollbar.disabled = room <= 0;
    scrollbar.max = String(steps);
    scrollbar.value = String(room > 0 ? Math.round((view.start / room) * steps) : 0);
    scrollbar.setAttribute("aria-valuetext",
      `${formatRulerTime(view.start, 1)} to ${formatRulerTime(Math.min(duration, view.start + seconds), 1)}`);
    const names = table.count ? `, ${pitchName(table.lowPitch)} to ${pitchName(table.highPitch)}` : "";
    canvas.setAttribute("aria-label", message ||
      `Piano roll: ${table.count} notes${names}, showing ${scrollbar.getAttribute("aria-valuetext")}.`);
  }
  const visibleSeconds = () => noteAreaWidth() / view.pxPerSec;

  const zoomBy = (factor, anchorX = noteAreaWidth() / 2) =>
    setView(zoomView(view, factor, anchorX, duration, noteAreaWidth()));
  const scrollBy = (seconds) => setView(scrollView(view, seconds, duration, noteAreaWidth()));

  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    const pixels = (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? size.width : 1);
    const anchorX = e.clientX - canvas.getBoundingClientRect().left - KEYS_WIDTH;
    if (e.ctrlKey || e.metaKey) zoomBy(Math.exp(-e.deltaY * pixels * 0.002), Math.max(0, anchorX));
    else scrollBy(((Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY) * pixels) / view.pxPerSec);
  }, { passive: false });

  canvas.addEventListener("mousemove", (e) => {
    const box = canvas.getBoundingClientRect();
    const x = e.clientX - box.left;
    const y = e.clientY - box.top;
    pointer = x >= KEYS_WIDTH && y >= NOTES_TOP ? { x, y } : null;
    if (editor && !gesture) {
      const part = pointer && editing() ? hitAt(x, y)?.part : null;
      canvas.style.cursor = part === "body" ? "move" : part ? "ew-resize" : "";
    }
    invalidate();
  });
  canvas.addEventListener("mouseleave", () => { pointer = null; invalidate(); });

  // ---- Pointer: seek, and with an editor select, move, resize and add ----

  const canvasPoint = (e) => {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };
  const timeAt = (x) => xToTime(view, x - KEYS_WIDTH);
  const pitchAt = (y) => (layout ? pitchAtY(y - NOTES_TOP, layout.span, layout.areaHeight) : null);
  const seekTo = (x) => { if (duration) onSeek(Math.min(duration, Math.max(0, timeAt(x)))); };

  function hitAt(x, y) {
    const pitch = pitchAt(y);
    if (pitch === null || x < KEYS_WIDTH) return null;
    return noteHit(table, timeAt(x), pitch, view.pxPerSec);
  }

  function addNoteAt(x, y) {
    const pitch = pitchAt(y);
    if (!editing() || pitch === null || x < KEYS_WIDTH || !duration) return;
    const start = Math.max(0, timeAt(x));
    editor.addNote({ pitch, start, end: start + 30 / (barTempo || 120), velocity: 100 });   // an eighth note long
  }

  canvas.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const { x, y } = canvasPoint(e);
    if (x < KEYS_WIDTH) return;
    canvas.focus?.();
    e.preventDefault();   // no text selection while dragging
    if (y < NOTES_TOP || !editing()) { seekTo(x); return; }
    const hit = hitAt(x, y);
    if (hit && (e.shiftKey || e.ctrlKey || e.metaKey)) { editor.select([hit.index], { add: true }); return; }
    if (e.ctrlKey || e.metaKey) { addNoteAt(x, y); return; }
    if (hit && !table.selected?.[hit.index]) editor.select([hit.index]);
    gesture = { mode: "press", x0: x, y0: y, x, y, add: e.shiftKey, hit };
  });

  window.addEventListener("mousemove", (e) => {
    if (!gesture) return;
    const { x, y } = canvasPoint(e);
    gesture.x = x;
    gesture.y = y;
    if (gesture.mode === "press" && Math.hypot(x - gesture.x0, y - gesture.y0) >= DRAG_START_PX) {
      gesture.mode = gesture.hit ? (gesture.hit.part === "body" ? "move" : gesture.hit.part) : "box";
    }
    invalidate();
  });

  window.addEventListener("mouseup", () => {
    const done = gesture;
    gesture = null;
    if (!done || !editing()) return;
    const span = layout?.span;
    if (done.mode === "press" && !done.hit) {
      if (!done.add) editor.clearSelection();
      seekTo(done.x0);
    } else if (done.mode === "press") {
      editor.select([done.hit.index]);   // a click on one of several selected notes selects it alone
    } else if (done.mode === "box") {
      const times = [timeAt(done.x0), timeAt(done.x)].sort((a, b) => a - b);
      const pitches = [pitchAt(done.y0) ?? span.high, pitchAt(done.y) ?? span.low].sort((a, b) => a - b);
      editor.selectInBox(times[0], times[1], pitches[0], pitches[1], { add: done.add });
    } else if (span && done.mode !== "press") {
      const { seconds, semitones } = dragMove(done.x - done.x0, done.y - done.y0, view.pxPerSec, rowHeight(span));
      if (done.mode === "move") editor.moveSelected(seconds, semitones);
      else editor.resizeSelected(done.mode, seconds);
    }
    invalidate();
  });

  canvas.addEventListener("dblclick", (e) => {
    const { x, y } = canvasPoint(e);
    if (y >= NOTES_TOP && editing() && !hitAt(x, y)) addNoteAt(x, y);
  });

  canvas.addEventListener("keydown", (e) => {
    if (editing() && editKey(e)) { e.preventDefault(); return; }
    const page = visibleSeconds();
    const actions = {
      ArrowLeft: () => scrollBy(-page / 10), ArrowRight: () => scrollBy(page / 10),
      PageUp: () => scrollBy(-page), PageDown: () => scrollBy(page),
      Home: () => scrollBy(-duration), End: () => scrollBy(duration),
      "+": () => zoomBy(ZOOM_STEP), "=": () => zoomBy(ZOOM_STEP), "-": () => zoomBy(1 / ZOOM_STEP),
      0: () => setView(fitView(duration, noteAreaWidth())),
    };
    if (!actions[e.key] || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    actions[e.key]();
  });

  // Scrolls the note at `index` into view when it is not.
  function showNote(index) {
    if (index < 0) return;
    const end = visibleEnd(view, noteAreaWidth());
    if (table.start[index] < view.start || table.start[index] > end) {
      setView({ start: table.start[index] - visibleSeconds() * 0.1, pxPerSec: view.pxPerSec });
    }
  }

  // A key that edits the notes: applied, and true; false for any other key.
  function editKey(e) {
    const edit = keyEdit(e, { selected: editor.selectionSize > 0, timeStep: 15 / (barTempo || 120) });   // a sixteenth note
    if (!edit) return false;
    if (edit.undo) editor.undo();
    else if (edit.redo) editor.redo();
    else if (edit.selectAll) editor.selectAll();
    else if (edit.next) showNote(editor.selectNext(edit.next, view.start));
    else if (edit.clear) editor.clearSelection();
    else if (edit.remove) editor.removeSelected();
    else if (edit.move) editor.moveSelected(...edit.move);
    else if (edit.resize) editor.resizeSelected("end", edit.resize);
    return true;
  }

  scrollbar.min = "0";
  scrollbar.addEventListener("input", () => {
    const room = Math.max(0, duration - visibleSeconds());
    setView({ start: (Number(scrollbar.value) / Number(scrollbar.max)) * room, pxPerSec: view.pxPerSec });
  });
  zoomInButton.addEventListener("click", () => zoomBy(ZOOM_STEP));
  zoomOutButton.addEventListener("click", () => zoomBy(1 / ZOOM_STEP));
  fitButton.addEventListener("click", () => setView(fitView(duration, noteAreaWidth())));

  new ResizeObserver(invalidate).observe(canvas);
  matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener?.("change", invalidate);
  invalidate();

  return {
    /** A new take: its length in seconds; the view shows all of it. */
    setTake(seconds) {
      duration = Math.max(0, seconds);
      table = EMPTY_TABLE;
      envelope = null;
      playhead = null;
      view = fitView(duration, noteAreaWidth());
      invalidate();
    },
    setNotes(noteTable) { table = noteTable; invalidate(); },
    /** The take's peak envelope for the strip above the notes (null for none). */
    setWaveform(peaks) { envelope = peaks; invalidate(); },
    /** Ruler in bars at this tempo (bpm), or in seconds for null. */
    setBars(tempo) { barTempo = tempo || null; invalidate(); },
    /** Text shown over the roll instead of an empty grid ("" for none). */
    setMessage(text) { message = text; invalidate(); },
    /** Playhead at `time` seconds (null hides it); the view follows it when it leaves. */
    setPlayhead(time) {
      playhead = time;
      if (time !== null && (time < view.start || time > visibleEnd(view, noteAreaWidth()))) {
        view = clampView({ start: time - visibleSeconds() * 0.1, pxPerSec: view.pxPerSec }, duration, noteAreaWidth());
      }
      invalidate();
    },
    /**
     * A take being recorded: `seconds` of it so far and its notes so far; the
     * view follows its end, showing the last LIVE_SECONDS.
     */
    showLive(seconds, noteTable) {
      duration = Math.max(0, seconds);
      table = noteTable;
      envelope = null;
      playhead = null;
      const pxPerSec = noteAreaWidth() / LIVE_SECONDS;
      view = clampView({ start: duration - LIVE_SECONDS, pxPerSec }, duration, noteAreaWidth());
      invalidate();
    },
    clear() {
      duration = 0;
      table = EMPTY_TABLE;
      envelope = null;
      playhead = null;
      view = fitView(0, noteAreaWidth());
      invalidate();
    },
  };
}
