// Decoder throughput: a 10 MB event-stream body fed to EventStreamDecoder in pieces of
// 1 byte to 64 KB. Baselines from the same run: one bare String.split pass over the text
// (no JSON parsing at all), one split-and-parse pass over the whole body, and JSON.parse of
// the event texts alone, already cut out, which no decoder that yields events can beat.
// Every measurement runs once untimed first, so none is taken cold.
import { EventStreamDecoder } from './out/event-stream.js';

const target = 10 * 1024 * 1024;
const parts = [];
let size = 0;
for (let i = 0; size < target; i++) {
  const block =
    i % 7 === 0
      ? `event: message\r\ndata: {"type":"thinking","text":"paso ${i} — ñ"}\r\n\r\n`
      : `data: {"type":"text","text":"pieza ${i} de la respuesta con algo de texto"}\n\n`;
  parts.push(block);
  size += block.length;
}
const body = parts.join('');

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(fn, reps) {
  fn();
  const ts = [];
  for (let r = 0; r < reps; r++) {
    // Start each run with a collected heap (node --expose-gc), so a run does not pay for the
    // garbage of the one before.
    globalThis.gc?.();
    const t0 = process.hrtime.bigint();
    fn();
    ts.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(ts);
}

let sink = 0;
const splitMs = time(() => {
  sink += body.split('\n\n').length;
}, 9);

const wholeMs = time(() => {
  for (const block of body.replace(/\r\n/g, '\n').split('\n\n')) {
    const at = block.indexOf('data:');
    if (at >= 0) {
      sink += JSON.parse(block.slice(at + 5)).type.length;
    }
  }
}, 9);

const texts = body
  .replace(/\r\n/g, '\n')
  .split('\n\n')
  .filter((block) => block.includes('data:'))
  .map((block) => JSON.stringify(JSON.parse(block.slice(block.indexOf('data:') + 5))));
const parseMs = time(() => {
  for (const text of texts) {
    sink += JSON.parse(text).type.length;
  }
}, 9);

console.log(
  `body ${(body.length / 1048576).toFixed(1)} MB; one split pass ${splitMs.toFixed(1)} ms; ` +
    `one split+parse pass ${wholeMs.toFixed(1)} ms; parsing the ${texts.length} event texts ` +
    `alone ${parseMs.toFixed(1)} ms (a ceiling of ${(splitMs / parseMs).toFixed(2)} on the split ratio)`,
);
console.log('piece size   decoder ms   events   split/decoder   split+parse/decoder');
for (const piece of [1, 16, 256, 4096, 65536]) {
  const chunks = [];
  for (let i = 0; i < body.length; i += piece) {
    chunks.push(body.slice(i, i + piece));
  }
  let events = 0;
  const ms = time(
    () => {
      const d = new EventStreamDecoder();
      events = 0;
      for (const c of chunks) {
        events += d.push(c).length;
      }
      events += d.finish().length;
    },
    piece === 1 ? 3 : 5,
  );
  console.log(
    `${String(piece).padStart(10)}   ${ms.toFixed(1).padStart(10)}   ${String(events).padStart(7)}   ${(splitMs / ms).toFixed(3).padStart(13)}   ${(wholeMs / ms).toFixed(3).padStart(19)}`,
  );
}
if (sink < 0) console.log(sink);
