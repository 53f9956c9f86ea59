import { test } from "node:test";
import assert from "node:assert/strict";
import {
  MAX_PX_PER_SEC, barTicks, beatTimes, clampView, fitView, formatRulerTime, pitchAtY, pitchName, pitchRow, pitchSpan,
  timeTicks, timeToX, xToTime, zoomView,
} from "../src/ui/roll-view.js";

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test("fit shows the whole take; a view never leaves the take or the zoom limits", () => {
  assert.deepEqual(fitView(930, 600), { start: 0, pxPerSec: 600 / 930 });
  assert.deepEqual(fitView(0, 600), { start: 0, pxPerSec: 600 }, "an empty take still has a usable scale");
  const cases = [
    [{ start: -5, pxPerSec: 100 }, { start: 0, pxPerSec: 100 }],
    [{ start: 929, pxPerSec: 100 }, { start: 924, pxPerSec: 100 }],
    [{ start: 10, pxPerSec: 1e6 }, { start: 10, pxPerSec: MAX_PX_PER_SEC }],
    [{ start: 10, pxPerSec: 0.01 }, { start: 0, pxPerSec: 600 / 930 }],
    [{ start: NaN, pxPerSec: 50 }, { start: 0, pxPerSec: 50 }],
  ];
  for (const [view, expected] of cases) assert.deepEqual(clampView(view, 930, 500 + 100), { ...expected, start: Math.min(expected.start, 930 - 600 / expected.pxPerSec) });
});

test("zooming keeps the time under the pointer in place", () => {
  const view = { start: 100, pxPerSec: 50 };
  for (const [factor, anchorX] of [[2, 0], [2, 300], [0.5, 123], [1.25, 599]]) {
    const zoomed = zoomView(view, factor, anchorX, 930, 600);
    assert.ok(near(zoomed.pxPerSec, 50 * factor));
    assert.ok(near(xToTime(zoomed, anchorX), xToTime(view, anchorX), 1e-6), `factor ${factor} at ${anchorX}`);
  }
  const atEnd = zoomView({ start: 918, pxPerSec: 50 }, 0.5, 600, 930, 600);
  assert.ok(atEnd.start + 600 / atEnd.pxPerSec <= 930 + 1e-9, "zooming out at the end stays inside the take");
  assert.ok(near(timeToX(view, xToTime(view, 77)), 77));
});

test("pitch rows cover the notes, start on a C and are at least two octaves", () => {
  const cases = [
    [60, 64, { low: 48, high: 72 }],
    [30, 100, { low: 24, high: 102 }],
    [0, 127, { low: 0, high: 127 }],
    [120, 127, { low: 103, high: 127 }],     // no room above: the span grows downwards
    [127, 0, { low: 48, high: 72 }],         // no notes
  ];
  for (const [low, high, expected] of cases) assert.deepEqual(pitchSpan(low, high), expected, `${low}..${high}`);
  const span = { low: 48, high: 72 };
  assert.deepEqual(pitchRow(72, span, 250), { y: 0, height: 10 });
  assert.deepEqual(pitchRow(48, span, 250), { y: 240, height: 10 });
  for (const pitch of [48, 60, 71, 72]) {
    const row = pitchRow(pitch, span, 250);
    assert.equal(pitchAtY(row.y + 0.01, span, 250), pitch);
    assert.equal(pitchAtY(row.y + row.height - 0.01, span, 250), pitch);
  }
  assert.equal(pitchAtY(-1, span, 250), null);
  assert.equal(pitchAtY(250, span, 250), null);
  assert.equal(pitchName(60), "C4");
  assert.equal(pitchName(21), "A0");
});

test("ruler marks are round, evenly spaced and cover the view", () => {
  const cases = [
    [{ start: 0, pxPerSec: 100 }, 600, 1, [0, 1, 2, 3, 4, 5, 6]],
    [{ start: 1.3, pxPerSec: 1000 }, 300, 0.1, [1.3, 1.4, 1.5, 1.6]],
    [{ start: 0, pxPerSec: 600 / 930 }, 600, 120, [0, 120, 240, 360, 480, 600, 720, 840]],
  ];
  for (const [view, width, step, ticks] of cases) {
    const got = timeTicks(view, width);
    assert.equal(got.step, step);
    assert.deepEqual(got.ticks.map((t) => Math.round(t * 1000) / 1000), ticks);
  }
});

test("bar lines follow the tempo and thin out when bars get narrow", () => {
  // 120 bpm in 4/4: a bar is 2 s.
  assert.deepEqual(barTicks({ start: 0, pxPerSec: 100 }, 500, 120), [
    { time: 0, bar: 1 }, { time: 2, bar: 2 }, { time: 4, bar: 3 }]);
  assert.deepEqual(barTicks({ start: 3, pxPerSec: 100 }, 400, 120).map((t) => t.bar), [3, 4]);
  const wide = barTicks({ start: 0, pxPerSec: 5 }, 600, 120);   // 10 px per bar
  assert.deepEqual(wide.slice(0, 3).map((t) => t.bar), [1, 9, 17]);
  assert.deepEqual(barTicks({ start: 0, pxPerSec: 100 }, 500, 0), []);
});

test("beat lines show only while beats are wide enough to tell apart", () => {
  assert.deepEqual(beatTimes({ start: 1.2, pxPerSec: 100 }, 200, 120), [1.5, 2, 2.5, 3]);
  assert.deepEqual(beatTimes({ start: 0, pxPerSec: 20 }, 600, 120), [], "10 px per beat");
  assert.deepEqual(beatTimes({ start: 0, pxPerSec: 100 }, 600, 0), []);
});

test("ruler times read as minutes and seconds", () => {
  const cases = [[0, 1, "0:00"], [65, 5, "1:05"], [65.5, 0.5, "1:05.5"], [3.25, 0.05, "0:03.25"], [600, 60, "10:00"]];
  for (const [seconds, step, text] of cases) assert.equal(formatRulerTime(seconds, step), text);
});
