// Speaks to a Unity cache server two ways, so that the reference server and
// ours can be held side by side:
//   node unity_oracle.js MODULES client PORT   puts items of many sizes with
//     the reference client library, gets them back pipelined with a miss
//     among them, and prints "ok" or what differed;
//   node unity_oracle.js MODULES stream PORT   sends one recorded stream in
//     steps, and prints every byte the server answered, as hex, one line
//     per step.
'use strict';
const net = require('net');
const path = require('path');

const [modules, mode, port] = process.argv.slice(2);
const server = path.join(modules, 'unity-cache-server');
const CacheClient = require(path.join(server, 'lib/client/client'));
const ServerStreamProcessor = require(path.join(server, 'lib/client/server_stream_processor'));

function id(seed) {
  const out = Buffer.alloc(16);
  for (let i = 0; i < 16; i++) out[i] = (seed * 31 + i * 7) & 0xff;
  return out;
}

function content(size, seed) {
  const out = Buffer.alloc(size);
  let x = seed * 2654435761 >>> 0;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

function hex16(n) { return n.toString(16).padStart(16, '0'); }

async function client() {
  const sizes = [1, 4096, 65537, 1048576 + 3, 16 * 1048576];
  const items = sizes.map((size, i) => ({guid: id(i + 1), hash: id(i + 101), a: content(size, i), i: content(i * 100 + 1, i + 50)}));
  const putter = await new CacheClient('127.0.0.1', Number(port)).connect();
  for (const item of items) {
    await putter.beginTransaction(item.guid, item.hash);
    await putter.putFile('a', item.guid, item.hash, item.a, item.a.length);
    await putter.putFile('i', item.guid, item.hash, item.i, item.i.length);
    await putter.endTransaction();
  }

  // Gets on the same connection (its version answer still unread), every
  // one sent before any answer is read.
  const wanted = [];
  for (const item of items) {
    wanted.push({kind: 'a', guid: item.guid, hash: item.hash, bytes: item.a});
    wanted.push({kind: 'i', guid: item.guid, hash: item.hash, bytes: item.i});
    wanted.push({kind: 'r', guid: item.guid, hash: item.hash, bytes: null});
  }
  wanted.push({kind: 'a', guid: id(999), hash: id(998), bytes: null});
  const problems = [];
  await new Promise((resolve, reject) => {
    const socket = putter._client;
    const reader = new ServerStreamProcessor();
    let at = 0;
    let current = null;
    let pieces = [];
    const finish = () => {
      const want = wanted[at++];
      const got = current.cmd[0] === '+' ? Buffer.concat(pieces) : null;
      if (current.cmd[1] !== want.kind || !current.guid.equals(want.guid) || !current.hash.equals(want.hash)) {
        problems.push(`answer ${at} is for another item (${current.cmd})`);
      } else if ((got === null) !== (want.bytes === null) || (got && !got.equals(want.bytes))) {
        problems.push(`answer ${at} (${want.kind} of ${want.bytes ? want.bytes.length : 'nothing'}) differs`);
      }
      pieces = [];
      current = null;
      if (at === wanted.length) socket.end('q');
    };
    reader.on('header', header => {
      current = header;
      if (header.cmd[0] === '-' || header.size === 0) finish();
    });
    reader.on('data', data => pieces.push(data));
    reader.on('dataEnd', () => finish());
    socket.pipe(reader);
    socket.on('close', () => resolve());
    socket.on('error', reject);
    for (const want of wanted) socket.write(Buffer.concat([Buffer.from('g' + want.kind), want.guid, want.hash]));
    setTimeout(() => { problems.push(`only ${at} of ${wanted.length} answers came`); socket.destroy(); resolve(); }, 60000).unref();
  });
  console.log(problems.length === 0 ? 'ok' : problems.join('\n'));
}

// Each step is sent whole once the answers to the one before have stopped
// coming for a while; what is compared is every answer in order, the last a
// miss that marks the end, then whether the server closed after 'q'. A slow
// server may answer a step after the pause, so the pauses only pace the
// steps and never split what is compared.
async function stream() {
  const g1 = id(1), h1 = id(2), g2 = id(3), h2 = id(4);
  const put = (kind, bytes) => Buffer.concat([Buffer.from('p' + kind + hex16(bytes.length)), bytes]);
  const get = (kind, g, h) => Buffer.concat([Buffer.from('g' + kind), g, h]);
  const steps = [
    Buffer.from('000000fe'),
    Buffer.concat([Buffer.from('ts'), g1, h1, put('a', content(5000, 1)), put('i', content(300, 2)), Buffer.from('te')]),
    // An item put in two transactions keeps the kinds of the second only
    // where it has them.
    Buffer.concat([Buffer.from('ts'), g2, h2, put('r', content(1, 9)), Buffer.from('te')]),
    Buffer.concat([get('a', g1, h1), get('i', g1, h1), get('r', g1, h1), get('a', g2, h2), get('r', g2, h2),
                   get('a', h1, g1), get('i', g1, h2)]),
    Buffer.concat([Buffer.from('ts'), g1, h1, put('a', content(70000, 3)), Buffer.from('te'), get('a', g1, h1),
                   get('i', g1, h1)]),
  ];
  const socket = net.connect({host: '127.0.0.1', port: Number(port)});
  await new Promise((resolve, reject) => { socket.on('connect', resolve); socket.on('error', reject); });
  const got = [];
  let closed = false;
  const ended = new Promise(resolve => socket.on('close', () => { closed = true; resolve(); }));
  socket.on('data', d => got.push(d));
  const quiet = async () => {
    let last = -1;
    for (;;) {
      await new Promise(r => setTimeout(r, 300));
      const now = got.reduce((n, d) => n + d.length, 0);
      if (now === last || closed) break;
      last = now;
    }
  };
  for (const step of steps) {
    socket.write(step);
    await quiet();
  }
  // A quiet moment does not mean every answer came: a busy server can still
  // be writing a put, and on 'q' the reference server stops answering what
  // it had queued. Answers come in the order asked, so once the answer to a
  // get that misses, asked last, has come, so has every answer before it.
  const last = get('a', id(7), id(8));
  const lastAnswer = Buffer.concat([Buffer.from('-a'), id(7), id(8)]);
  socket.write(last);
  for (let waited = 0; waited < 60000 && !closed; waited += 50) {
    const all = Buffer.concat(got);
    if (all.length >= lastAnswer.length && all.subarray(all.length - lastAnswer.length).equals(lastAnswer)) break;
    await new Promise(r => setTimeout(r, 50));
  }
  socket.end('q');
  await Promise.race([ended, new Promise(r => setTimeout(r, 30000).unref())]);
  console.log(Buffer.concat(got).toString('hex'), closed ? 'closed' : 'open');
}

(mode === 'client' ? client() : stream()).catch(e => { console.log('failed: ' + e.message); process.exit(1); });
