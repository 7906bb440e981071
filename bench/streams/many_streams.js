// N connections with npm's ws in one node process, each to the same stamped
// sender (stamped_sender.cpp), counted the way zumavo_bench_streams counts:
// frames in a window, their age on arrival, the process's CPU time, its
// threads and resident memory, and how long the opens took (all at once, as
// node opens). One line of JSON.
//
//   node many_streams.js --port P --streams N [--seconds S] [--warmup S]
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
const port = args.port;
const streams = args.streams;
const seconds = args.seconds || 5;
const warmup = args.warmup === undefined ? 1 : args.warmup;
if (!(port > 0 && streams > 0)) {
  console.error('usage: node many_streams.js --port P --streams N [--seconds S] [--warmup S]');
  process.exit(2);
}

function statusField(name) {
  const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(name + ':'));
  return line ? parseInt(line.slice(name.length + 1), 10) : -1;
}

const rssBefore = statusField('VmRSS');
// The sender numbers each connection's frames (uint32 at byte 396): the
// last number seen tells how many it sent.
let frames = 0;
let opened = 0;
const lastSequence = new Uint32Array(streams);
const sumSequences = () => lastSequence.reduce((sum, value) => sum + value, 0);
// Frame age on arrival in the window: the monotonic clock (process.hrtime,
// the same clock as the sender's) minus the moment the sender wrote the frame
// (int64 ns at byte 36), in whole µs; the last bucket holds 200 ms and more.
const writeTimeOffset = 36;
const ages = new Float64Array(200000);
let countingAges = false;
function agePercentile(q) {
  const total = ages.reduce((sum, value) => sum + value, 0);
  let seen = 0;
  for (let us = 0; us < ages.length; us++) {
    seen += ages[us];
    if (total > 0 && seen >= q * total) return us;
  }
  return -1;
}
const openMs = [];
const opening = process.hrtime.bigint();
let openSeconds = 0;
const sockets = [];
for (let i = 0; i < streams; i++) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/pose?app=bench&uid=${i}`);
  const started = process.hrtime.bigint();
  socket.binaryType = 'nodebuffer';
  socket.on('open', () => {
    opened++;
    openMs.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (opened === streams) {
      openSeconds = Number(process.hrtime.bigint() - opening) / 1e9;
      measure();
    }
  });
  // Only pose frames count, as the library's callback sees only them.
  socket.on('message', (data, isBinary) => {
    if (isBinary && data.length === 408) {
      frames++;
      lastSequence[i] = data.readUInt32LE(396);
      if (countingAges) {
        const age = Number((process.hrtime.bigint() - data.readBigInt64LE(writeTimeOffset)) / 1000n);
        ages[Math.min(Math.max(age, 0), ages.length - 1)]++;
      }
    }
  });
  socket.on('error', (error) => {
    console.error(`many_streams.js: connection ${i}: ${error.message}`);
    process.exit(1);
  });
  sockets.push(socket);
}

function measure() {
  setTimeout(() => {
    const framesBefore = frames;
    const sequencesBefore = sumSequences();
    const cpuBefore = process.cpuUsage();
    const start = process.hrtime.bigint();
    countingAges = true;
    setTimeout(() => {
      countingAges = false;
      const cpu = process.cpuUsage(cpuBefore);
      const wall = Number(process.hrtime.bigint() - start) / 1e9;
      const result = {
        streams,
        frames: frames - framesBefore,
        sent: sumSequences() - sequencesBefore,
        seconds: wall,
        cpu_seconds: (cpu.user + cpu.system) / 1e6,
        threads: statusField('Threads'),
        rss_kib: statusField('VmRSS'),
        rss_before_kib: rssBefore,
        age_p50_us: agePercentile(0.5),
        age_p99_us: agePercentile(0.99),
        open_seconds: openSeconds,
        open_median_ms: openMs.sort((a, b) => a - b)[Math.floor(openMs.length / 2)],
      };
      console.log(JSON.stringify(result));
      for (const socket of sockets) socket.terminate();
      process.exit(0);
    }, seconds * 1000);
  }, warmup * 1000);
}
