import { test } from "node:test";
import assert from "node:assert/strict";
import { takeFileName } from "../src/ui/take-name.js";

const SAFE = /^[A-Za-z0-9 .-]+$/;

test("names a take after the local time its recording started", () => {
  const cases = [
    [new Date(2026, 11, 13, 14, 5, 33), "mid", "Take 2026-12-13 14-05-33.mid"],
    [new Date(2026, 11, 13, 14, 5, 59, 999), "mid", "Take 2026-12-13 14-05-59.mid"],
    [new Date(2027, 0, 1, 0, 0), "mid", "Take 2027-01-01 00-00-00.mid"],
    [new Date(999, 8, 9, 23, 59), "mid", "Take 0999-09-09 23-59-00.mid"],
    [new Date(2026, 11, 13, 9, 7).getTime(), "flac", "Take 2026-12-13 09-07-00.flac"],
  ];
  for (const [time, ext, expected] of cases) assert.equal(takeFileName(time, ext), expected);
});

test("a broken time or extension still gives a usable file name", () => {
  const cases = [
    [new Date(NaN), "mid", "Take.mid"],
    [undefined, "mid", "Take.mid"],
    ["yesterday", "mid", "Take.mid"],
    [8.64e15, "mid", "Take.mid"],                           // year 275760
    [-8.64e15, "mid", "Take.mid"],                          // before year 0
    [new Date(2026, 0, 2, 3, 4), "../mi:d", "Take 2026-01-02 03-04-00.mid"],
    [new Date(2026, 0, 2, 3, 4), "", "Take 2026-01-02 03-04-00.mid"],
  ];
  for (const [time, ext, expected] of cases) assert.equal(takeFileName(time, ext), expected);
});

test("never yields a character a file name may not hold", () => {
  const step = 7919 * 60_000 + 13_000;   // odd minutes, walks through months, hours and leap days
  for (let t = Date.UTC(1970, 0, 1); t < Date.UTC(2100, 0, 1); t += step * 97) {
    const name = takeFileName(t);
    assert.match(name, SAFE, name);
    assert.ok(name.length <= 255);
  }
});
