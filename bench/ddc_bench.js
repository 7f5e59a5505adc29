// The cache server timed next to the reference servers on this machine,
// interleaved round by round so that both see the same load:
// - Unity: puts and gets per second against Unity's own cache server,
//   through its own client library, with the same items (4 KiB to 16 MiB);
// - Unreal: blob PUT, GET and HEAD per second against nginx storing and
//   serving the same blobs (dav_methods PUT), both under wrk at 64
//   connections; large GETs in MB/s against nginx's sendfile.
// Prints one row per measure with ours over the reference, where lower is
// better (times) or the reference over ours (rates), so that <= 1.0 means
// we are as fast or faster. The small GET and HEAD rows also say what each
// server's processes spent on the processor per answer (from /proc, user
// and system): on a shared machine the rates follow the load, the cost of
// an answer much less.
//
// Each load lasts TARNEL_BENCH_SECONDS (5 s unless set; 60 s with
// TARNEL_BENCH_FULL=1), for TARNEL_BENCH_ROUNDS rounds (3). TARNEL_BENCH_ROWS
// (say "get,head,large") times only those groups of rows: unity, put, get,
// head, large; all of them unless set.
//
//   NODE_PATH=<node-tools>/node_modules node bench/ddc_bench.js <tarnel program> [<earlier tarnel program>]
//
// With an earlier program, it is timed in the same rounds, in turn with the
// other two, and each row also says the earlier figure and its ratio.

'use strict';
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const kRounds = Number(process.env.TARNEL_BENCH_ROUNDS || 3);
const kSeconds = Number(process.env.TARNEL_BENCH_SECONDS || (process.env.TARNEL_BENCH_FULL === '1' ? 60 : 5));
const kRows = (process.env.TARNEL_BENCH_ROWS || 'unity,put,get,head,large').split(',');
const wanted = group => kRows.includes(group);
const modules = process.env.NODE_PATH.split(':')[0];
const CacheClient = require(path.join(modules, 'unity-cache-server/lib/client/client'));
const ServerStreamProcessor = require(path.join(modules, 'unity-cache-server/lib/client/server_stream_processor'));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ddc-bench-'));
const children = [];
process.on('exit', () => {
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(scratch, { recursive: true, force: true });
});

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function freePort() {
  return new Promise(resolve => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a program and waits for a line of its output to match.
function started(command, args, options, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let said = '';
    const look = data => {
      said += data;
      const found = said.match(pattern);
      if (found) resolve(Object.assign(found, { child }));
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', code => reject(new Error(`${command} ended (${code}): ${said}`)));
  });
}

async function startOurs(tarnel, name = 'game') {
  const folder = path.join(scratch, name);
  fs.mkdirSync(folder);
  const env = { ...process.env, TARNEL_HOME: path.join(scratch, 'home-' + name) };
  const lines = await started(tarnel, ['ddc', '--port', '0', '--unity-port', '0'], { cwd: folder, env },
                              /Unreal: http:\/\/localhost:(\d+)[\s\S]*m_CacheServerEndpoint: 127\.0\.0\.1:(\d+)/);
  serverPids.set(Number(lines[1]), () => [lines.child.pid]);
  return { http: Number(lines[1]), unity: Number(lines[2]) };
}

async function startUnityReference() {
  const port = await freePort();
  const server = path.join(modules, 'unity-cache-server');
  await started('node', [path.join(server, 'main.js'), '-p', String(port), '-P', path.join(scratch, 'ucs')],
                { cwd: scratch, env: { ...process.env, NODE_CONFIG_DIR: path.join(server, 'config') } },
                /Cache Server ready/);
  return port;
}

async function startNginx() {
  const port = await freePort();
  const root = path.join(scratch, 'nginx');
  fs.mkdirSync(path.join(root, 'www', 'blobs'), { recursive: true });
  fs.mkdirSync(path.join(root, 'body'));
  const user = process.getuid() === 0 ? 'user root;' : '';
  fs.writeFileSync(path.join(root, 'nginx.conf'), `${user}
worker_processes auto;
daemon off;
pid ${root}/nginx.pid;
error_log ${root}/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_max_body_size 0;
  client_body_temp_path ${root}/body;
  proxy_temp_path ${root}/body;
  fastcgi_temp_path ${root}/body;
  uwsgi_temp_path ${root}/body;
  scgi_temp_path ${root}/body;
  server {
    listen 127.0.0.1:${port};
    root ${root}/www;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
`);
  const child = spawn('nginx', ['-p', root, '-c', path.join(root, 'nginx.conf')], { stdio: 'ignore' });
  children.push(child);
  for (let tries = 0; tries < 100; tries++) {
    const up = await new Promise(resolve => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (up) {
      serverPids.set(port, () => [child.pid, ...childrenOf(child.pid)]);
      return port;
    }
    await new Promise(r => setTimeout(r, 50));
  }
  throw new Error('nginx did not start: ' + fs.readFileSync(path.join(root, 'error.log'), 'utf8'));
}

// ---- Processor time ----

// The programs of each server, by the port it answers on.
const serverPids = new Map();
const kTicksASecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// User and system time of the server's processes, in clock ticks.
function ticksOf(url) {
  let ticks = 0;
  for (const pid of serverPids.get(Number(new URL(url).port))()) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile: nginx replaces no worker under this load
    }
  }
  return ticks;
}

// Runs the load and adds the server's processor microseconds per answer to
// `cpu`; gives what the load gave.
async function costing(url, cpu, load, answers) {
  const before = ticksOf(url);
  const result = await load();
  cpu.push((ticksOf(url) - before) / kTicksASecond * 1e6 / answers(result));
  return result;
}

// ---- Unity ----

function item(size, n) {
  return { guid: crypto.randomBytes(16), hash: crypto.randomBytes(16), bytes: crypto.randomBytes(size), n };
}

async function unityPuts(port, items) {
  const client = await new CacheClient('127.0.0.1', port).connect();
  const began = process.hrtime.bigint();
  for (const it of items) {
    await client.beginTransaction(it.guid, it.hash);
    await client.putFile('a', it.guid, it.hash, it.bytes, it.bytes.length);
    await client.endTransaction();
  }
  // The puts are done when a get behind them is answered.
  await unityGets(port, items.slice(-1), client._client);
  const seconds = Number(process.hrtime.bigint() - began) / 1e9;
  client._client.destroy();
  return items.length / seconds;
}

// Pipelined gets; every item must come back whole.
function unityGets(port, items, socket) {
  return new Promise((resolve, reject) => {
    const own = !socket;
    socket = socket || net.connect(port, '127.0.0.1');
    const reader = new ServerStreamProcessor();
    let answered = 0;
    let bytes = 0;
    const began = process.hrtime.bigint();
    const done = () => {
      if (++answered < items.length) return;
      socket.unpipe(reader);
      if (own) socket.destroy();
      resolve(items.length / (Number(process.hrtime.bigint() - began) / 1e9));
    };
    reader.on('header', header => {
      if (header.cmd[0] !== '+') reject(new Error('a get missed'));
      bytes = 0;
    });
    reader.on('data', data => { bytes += data.length; });
    reader.on('dataEnd', () => {
      if (bytes !== items[answered].bytes.length) reject(new Error('a get came short'));
      done();
    });
    socket.pipe(reader);
    if (own) socket.write('000000fe');
    for (const it of items) socket.write(Buffer.concat([Buffer.from('ga'), it.guid, it.hash]));
  });
}

// ---- Unreal ----

function wrk(url, script, connections = 64) {
  const out = execFileSync('wrk', ['-t', '4', '-c', String(connections), '-d', `${kSeconds}s`, '--timeout', '10s',
                                   '-s', script, url],
                           { encoding: 'utf8' });
  const errors = out.match(/Non-2xx or 3xx responses: (\d+)/);
  if (errors) throw new Error(`wrk saw ${errors[1]} failed answers from ${url}`);
  const broken = out.match(/Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/);
  if (broken && broken.slice(1).some(n => Number(n) > 0)) throw new Error(`wrk: ${broken[0]} with ${url}`);
  const rate = Number(out.match(/Requests\/sec:\s+([\d.]+)/)[1]);
  const requests = Number(out.match(/(\d+) requests in/)[1]);
  const transfer = out.match(/Transfer\/sec:\s+([\d.]+)(\w+)/);
  const unit = { B: 1, KB: 1024, MB: 1048576, GB: 1073741824 }[transfer[2]];
  return { rate, requests, mbps: Number(transfer[1]) * unit / 1e6 };
}

// wrk cannot time HEADs: its parser waits for the body that Content-Length
// announces. So HEADs go out from head_load (bench/head_load.cpp, built with
// the benchmarks and looked for beside the tarnel program's build, or named
// by TARNEL_BENCH_HEAD_LOAD): 64 kept-alive connections on 4 threads, one
// request in flight each, as wrk sends GETs. One node thread could not keep
// up with either server, so without that program the figures below are the
// client's more than the servers'.
const kHeadLoad = process.env.TARNEL_BENCH_HEAD_LOAD ||
  path.join(path.dirname(path.resolve(process.argv[2] || '.')), '..', 'bench', 'head_load');

function headsThreaded(url, connections = 64) {
  const { hostname, port, pathname } = new URL(url);
  const out = execFileSync(kHeadLoad, [hostname, port, pathname, String(connections), String(kSeconds), '4'],
                           { encoding: 'utf8' });
  return Number(out.trim());
}

// Without head_load, HEADs go out from raw kept-alive sockets, one request in
// flight per connection as with wrk, 64 connections, to both servers alike;
// an answer ends at its blank line, since a HEAD answer has no body. A
// server that closes a connection (nginx does after 1,000 requests) gets a
// new one, as wrk would open.
async function heads(url, connections = 64) {
  const { hostname, port, pathname } = new URL(url);
  const request = Buffer.from(`HEAD ${pathname} HTTP/1.1\r\nHost: ${hostname}:${port}\r\n\r\n`);
  const until = Date.now() + kSeconds * 1000;
  let done = 0;
  const began = process.hrtime.bigint();
  const connection = () => new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    let said = '';
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      socket.destroy();
      resolve();
    };
    socket.on('connect', () => socket.write(request));
    socket.on('error', error => (said === '' && done === 0 ? reject(error) : end()));
    socket.on('close', end);
    socket.on('data', data => {
      said += data.toString('latin1');
      for (let at = said.indexOf('\r\n\r\n'); at >= 0 && !ended; at = said.indexOf('\r\n\r\n')) {
        const head = said.slice(0, at);
        said = said.slice(at + 4);
        if (!head.startsWith('HTTP/1.1 200')) return reject(new Error(`HEAD ${url}: ${head.split('\r\n')[0]}`));
        done++;
        if (Date.now() >= until || /\r\nconnection: *close/i.test(head)) return end();
        socket.write(request);
      }
    });
  });
  await Promise.all(Array.from({ length: connections }, async () => {
    while (Date.now() < until) await connection();
  }));
  return done / (Number(process.hrtime.bigint() - began) / 1e9);
}

async function timeHeads(url) {
  return fs.existsSync(kHeadLoad) ? headsThreaded(url) : heads(url);
}

function luaScript(name, method, file) {
  const script = path.join(scratch, name + '.lua');
  const body = file
    ? `local f = io.open("${file}", "rb"); wrk.body = f:read("*all"); f:close()\n`
    : '';
  fs.writeFileSync(script, `wrk.method = "${method}"\n${body}`);
  return script;
}

function ioHash(file) {
  return execFileSync('b3sum', ['--no-names', file], { encoding: 'utf8' }).slice(0, 40);
}

function put(url, file) {
  execFileSync('curl', ['-sf', '-o', '/dev/null', '-X', 'PUT', '--data-binary', '@' + file, url]);
}

async function main() {
  const tarnel = process.argv[2];
  const ours = await startOurs(tarnel);
  const earlier = process.argv[3] ? await startOurs(process.argv[3], 'earlier') : null;
  const unityReference = await startUnityReference();
  const nginx = await startNginx();
  const rows = [];
  // Rates unless `lowerIsBetter`; either way the ratio is <= 1.0 when ours is as good.
  const row = (name, unit, oursValues, theirs, earlierValues, lowerIsBetter = false) => {
    const o = median(oursValues), t = median(theirs);
    const e = earlierValues && earlierValues.length ? median(earlierValues) : null;
    const ratio = (ours, ref) => (lowerIsBetter ? ours / ref : ref / ours);
    rows.push({ name, unit, ours: o, theirs: t, ratio: ratio(o, t), earlier: e, earlierRatio: e === null ? null : ratio(e, t) });
  };

  // Unity: the same items to each server, once per round, in turn.
  const sizes = wanted('unity') ? [4096, 65536, 1048576, 16777216] : [];
  for (const size of sizes) {
    const count = Math.max(4, Math.min(2000, Math.floor(256 * 1048576 / size / 4)));
    const oursPuts = [], theirPuts = [], oursGets = [], theirGets = [], earlierPuts = [], earlierGets = [];
    for (let round = 0; round < kRounds; round++) {
      const items = Array.from({ length: count }, (_, n) => item(size, n));
      oursPuts.push(await unityPuts(ours.unity, items));
      if (earlier) earlierPuts.push(await unityPuts(earlier.unity, items));
      theirPuts.push(await unityPuts(unityReference, items));
      oursGets.push(await unityGets(ours.unity, items));
      if (earlier) earlierGets.push(await unityGets(earlier.unity, items));
      theirGets.push(await unityGets(unityReference, items));
    }
    const label = size >= 1048576 ? `${size / 1048576} MiB` : `${size / 1024} KiB`;
    row(`unity put ${label}`, 'items/s', oursPuts, theirPuts, earlierPuts);
    row(`unity get ${label}`, 'items/s', oursGets, theirGets, earlierGets);
  }

  // Unreal: one blob PUT over and over, then GET and HEAD of it.
  const blob = path.join(scratch, 'blob');
  fs.writeFileSync(blob, crypto.randomBytes(65536));
  const hash = ioHash(blob);
  const urlOf = server => `http://127.0.0.1:${server.http}/api/v1/blobs/ns/${hash}`;
  const oursUrl = urlOf(ours);
  const earlierUrl = earlier ? urlOf(earlier) : null;
  const theirUrl = `http://127.0.0.1:${nginx}/blobs/${hash}`;
  put(oursUrl, blob);
  if (earlier) put(earlierUrl, blob);
  put(theirUrl, blob);
  for (const [method, file] of [['PUT', blob], ['GET', null]]) {
    if (!wanted(method.toLowerCase())) continue;
    const script = luaScript(method.toLowerCase(), method, file);
    const o = [], t = [], e = [], oc = [], tc = [], ec = [];
    const timed = async (url, cpu) => (await costing(url, cpu, () => wrk(url, script), r => r.requests)).rate;
    for (let round = 0; round < kRounds; round++) {
      o.push(await timed(oursUrl, oc));
      if (earlier) e.push(await timed(earlierUrl, ec));
      t.push(await timed(theirUrl, tc));
    }
    row(`unreal ${method} 64 KiB blob`, 'requests/s', o, t, e);
    if (method === 'GET') row(`  processor per GET`, 'µs', oc, tc, ec, true);
  }
  if (wanted('head')) {
    const o = [], t = [], e = [], oc = [], tc = [], ec = [];
    const timed = (url, cpu) => costing(url, cpu, () => timeHeads(url), rate => rate * kSeconds);
    for (let round = 0; round < kRounds; round++) {
      o.push(await timed(oursUrl, oc));
      if (earlier) e.push(await timed(earlierUrl, ec));
      t.push(await timed(theirUrl, tc));
    }
    row(fs.existsSync(kHeadLoad) ? 'unreal HEAD 64 KiB blob' : 'unreal HEAD 64 KiB blob (one node client)',
        'requests/s', o, t, e);
    row(`  processor per HEAD`, 'µs', oc, tc, ec, true);
  }

  // Large GETs: a 256 MiB blob, 8 connections at a time.
  if (wanted('large')) await largeGets(ours, earlier, nginx, row);
  printRows(rows);
}

async function largeGets(ours, earlier, nginx, row) {
  const large = path.join(scratch, 'large');
  fs.writeFileSync(large, crypto.randomBytes(256 * 1048576));
  const largeHash = ioHash(large);
  const urlOf = server => `http://127.0.0.1:${server.http}/api/v1/blobs/ns/${largeHash}`;
  const theirLarge = `http://127.0.0.1:${nginx}/blobs/${largeHash}`;
  for (const server of earlier ? [ours, earlier] : [ours]) {
    put(urlOf(server), large);
    execFileSync('curl', ['-sf', '-o', '/dev/null', '-X', 'POST', `http://127.0.0.1:${server.http}/tarnel/flush`]);
  }
  put(theirLarge, large);
  const script = luaScript('large', 'GET', null);
  const o = [], t = [], e = [];
  for (let round = 0; round < kRounds; round++) {
    o.push(wrk(urlOf(ours), script, 8).mbps);
    if (earlier) e.push(wrk(urlOf(earlier), script, 8).mbps);
    t.push(wrk(theirLarge, script, 8).mbps);
  }
  row('unreal GET 256 MiB blob', 'MB/s', o, t, e);
}

function printRows(rows) {
  const withEarlier = rows.some(r => r.earlier !== null);
  console.log('measure'.padEnd(28) + 'ours'.padStart(14) + 'reference'.padStart(14) +
              (withEarlier ? 'earlier'.padStart(14) : '') + '  against the reference (<= 1.0: as good or better)' +
              (withEarlier ? ', the earlier\'s' : ''));
  for (const r of rows) {
    console.log(r.name.padEnd(28) + r.ours.toFixed(1).padStart(14) + r.theirs.toFixed(1).padStart(14) +
                (withEarlier ? r.earlier.toFixed(1).padStart(14) : '') + `  ${r.ratio.toFixed(2)}` +
                (withEarlier ? `, ${r.earlierRatio.toFixed(2)}` : '') + `  (${r.unit})`);
  }
}

main().then(() => process.exit(0), e => { console.error(e.message); process.exit(1); });
