import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { parseExportText, parseExportTextInSlices } from '../src/transcription/export-text.js';
import { TranscriptionError } from '../src/transcription/transcription-error.js';

const exportText = (base64) => `{"data":"${base64}","mimeType":"audio/flac"}`;
const base64Of = (bytes) => Buffer.from(bytes).toString('base64');
/** Parsed at once, and in slices of a few characters with the thread let go between them, as the page does. */
const FORMS = [
  ['at once', (text) => parseExportText(text)],
  ['in slices', async (text) => {
    let letGos = 0;
    const bytes = await parseExportTextInSlices(text, async () => { letGos++; }, 12);
    if (typeof text === 'string' && text.length > 100) assert.ok(letGos > 0);
    return bytes;
  }],
];

for (const [form, parse] of FORMS) {
  describe(`parseExportText: well-formed texts, ${form}`, () => {
    test('every byte value and every padding length round-trips', async () => {
      const all = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
      for (const length of [1, 2, 3, 4, 5, 255, 256]) {
        const bytes = all.subarray(0, length);
        assert.deepEqual(await parse(exportText(base64Of(bytes))), new Uint8Array(bytes));
      }
    });

    test('unpadded base64, other member order and spacing are accepted', async () => {
      const bytes = Uint8Array.of(0x66, 0x4c, 0x61, 0x43, 0x00);
      const unpadded = base64Of(bytes).replace(/=+$/, '');
      assert.deepEqual(await parse(exportText(unpadded)), bytes);
      const reordered = `{ "mimeType" : "audio/flac" ,\n "data" : "${base64Of(bytes)}" }`;
      assert.deepEqual(await parse(reordered), bytes);
    });

    test('a take of tens of megabytes decodes whole', async () => {
      const bytes = new Uint8Array(30_000_001);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
      const decoded = await parse(exportText(base64Of(bytes)));
      assert.equal(decoded.length, bytes.length);
      assert.ok(Buffer.from(decoded.buffer, decoded.byteOffset, decoded.length).equals(bytes));
    });
  });

  describe(`parseExportText: refusals, ${form}`, () => {
    const refusals = [
      ['nothing recorded', '', 'no_take'],
      ['a refusal word', 'error_forbidden_origin', 'invalid_take'],
      ['not a string', undefined, 'invalid_take'],
      ['an empty data member (the encoder refused)', exportText(''), 'invalid_take'],
      ['another mime type', '{"data":"AAAA","mimeType":"audio/wav"}', 'invalid_take'],
      ['no mime type', '{"data":"AAAA"}', 'invalid_take'],
      ['an extra member', '{"data":"AAAA","mimeType":"audio/flac","x":1}', 'invalid_take'],
      ['no data member', '{"mimeType":"audio/flac"}', 'invalid_take'],
      ['a number as data', '{"data":12,"mimeType":"audio/flac"}', 'invalid_take'],
      ['text cut short', '{"data":"AAAA', 'invalid_take'],
      ['JSON cut short after the data', '{"data":"AAAA","mimeType":"audio/fl', 'invalid_take'],
      ['plain words', 'hello', 'invalid_take'],
      ['an array', '["data"]', 'invalid_take'],
      ['a non-base64 character', exportText('AA*A'), 'invalid_take'],
      ['an escape in the data', exportText('AA\\u0041A'), 'invalid_take'],
      ['a line break in the data', exportText('AAAA\\nAAAA'), 'invalid_take'],
      ['a non-ASCII character', exportText('AAÄA'), 'invalid_take'],
      ['padding in the middle', exportText('AA==AAAA'), 'invalid_take'],
      ['a lone character after full groups', exportText('AAAAA'), 'invalid_take'],
      ['"data" only inside another member', '{"x\\"data":"AAAA","data":"BBBB","mimeType":"audio/flac"}', 'invalid_take'],
    ];
    for (const [name, text, code] of refusals) {
      test(name, async () => {
        await assert.rejects(async () => parse(text), (error) => {
          assert.ok(error instanceof TranscriptionError);
          assert.equal(error.code, code);
          assert.ok(error.message.length > 10);
          return true;
        });
      });
    }
  });
}
