// The agent tool server, timed through the official SDK's client next to
// the SDK's reference server (server-everything) through the same client:
// the time to an initialized session, and 1,000 ping and tools/list round
// trips; then a save of 1,000 changed files through the "save" tool next to
// `tarnel save` of the same change. Ours over the other, as ratios.
//
//   NODE_PATH=<node-tools>/node_modules node bench/mcp_bench.js <tarnel program>

const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const kTrips = 1000;
const kFiles = 1000;
const kRounds = Number(process.env.TARNEL_BENCH_ROUNDS || 3);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function connect(command, args, cwd) {
  const transport = new StdioClientTransport({ command, args, cwd, env: process.env, stderr: 'ignore' });
  const client = new Client({ name: 'tarnel-bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Seconds to an initialized session, and for each kind of round trip.
async function timeServer(command, args, cwd) {
  const seconds = async (work) => {
    const started = process.hrtime.bigint();
    await work();
    return Number(process.hrtime.bigint() - started) / 1e9;
  };
  let client;
  const initialized = await seconds(async () => {
    client = await connect(command, args, cwd);
  });
  const pings = await seconds(async () => {
    for (let i = 0; i < kTrips; ++i) await client.ping();
  });
  const lists = await seconds(async () => {
    for (let i = 0; i < kTrips; ++i) await client.listTools();
  });
  await client.close();
  return { initialized, pings, lists };
}

function sh(cwd, line) {
  execFileSync('/bin/sh', ['-c', line], { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
}

function changeFiles(game, round) {
  for (let i = 0; i < kFiles; ++i) {
    fs.writeFileSync(path.join(game, 'assets', `file${i}.txt`), `file ${i}, round ${round}\n`);
  }
}

// A game kept in git with a bare remote and a piece of work started.
function makeGame(program) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-bench-mcp-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  Object.assign(process.env, {
    HOME: home,
    TARNEL_HOME: path.join(home, '.tarnel'),
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_AUTHOR_NAME: 'Bench',
    GIT_AUTHOR_EMAIL: 'bench@example.com',
    GIT_COMMITTER_NAME: 'Bench',
    GIT_COMMITTER_EMAIL: 'bench@example.com',
  });
  const game = path.join(root, 'game');
  fs.mkdirSync(path.join(game, 'assets'), { recursive: true });
  changeFiles(game, 0);
  sh(root, 'git init -q --bare -b main remote.git');
  sh(game, 'git init -q -b main && git config user.name Bench && git config user.email bench@example.com && ' +
           'git add -A && git commit -q -m start && ' +
           'git remote add origin ../remote.git && git push -q -u origin main');
  execFileSync(program, ['start', 'bench'], { cwd: game, stdio: ['ignore', 'ignore', 'inherit'] });
  return { root, game };
}

async function timeSaves(program) {
  const { root, game } = makeGame(program);
  const client = await connect(program, ['mcp'], game);
  const tool = [];
  const command = [];
  let round = 0;
  for (let i = 0; i < kRounds; ++i) {
    changeFiles(game, ++round);
    let started = process.hrtime.bigint();
    const result = await client.callTool({ name: 'save', arguments: { message: `Round ${round}` } });
    tool.push(Number(process.hrtime.bigint() - started) / 1e9);
    if (result.isError) throw new Error(JSON.stringify(result.structuredContent));
    changeFiles(game, ++round);
    started = process.hrtime.bigint();
    execFileSync(program, ['save', '-m', `Round ${round}`], { cwd: game, stdio: 'ignore' });
    command.push(Number(process.hrtime.bigint() - started) / 1e9);
  }
  await client.close();
  fs.rmSync(root, { recursive: true, force: true });
  return { tool: median(tool), command: median(command) };
}

function line(name, ours, other, otherName) {
  const ms = (s) => (s * 1e3).toFixed(1).padStart(9);
  console.log(`${name.padEnd(40)} ours ${ms(ours)} ms   ${otherName} ${ms(other)} ms   ratio ${(ours / other).toFixed(2)}`);
}

async function main() {
  const program = path.resolve(process.argv[2]);
  const everything = require.resolve('@modelcontextprotocol/server-everything/dist/index.js');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-bench-mcp-folder-'));
  sh(folder, 'git init -q -b main && git commit -q --allow-empty -m start');
  const ours = [];
  const theirs = [];
  for (let i = 0; i < kRounds; ++i) {
    ours.push(await timeServer(program, ['mcp'], folder));
    theirs.push(await timeServer(process.execPath, [everything, 'stdio'], folder));
  }
  fs.rmSync(folder, { recursive: true, force: true });
  const both = (key, name) =>
    line(name, median(ours.map((r) => r[key])), median(theirs.map((r) => r[key])), 'everything');
  both('initialized', 'time to an initialized server');
  both('pings', `${kTrips} ping round trips`);
  both('lists', `${kTrips} tools/list round trips`);
  const saves = await timeSaves(program);
  line(`save of ${kFiles} changed files`, saves.tool, saves.command, 'tarnel save');
}

main().catch((error) => {
  console.error(String((error && error.stack) || error));
  process.exit(1);
});
