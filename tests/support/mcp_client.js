// The official Model Context Protocol SDK's client, run on the tarnel tool
// server: it starts `<program> mcp` in the current folder over standard
// input and output, lists the tools, makes each call named in the JSON
// list given, and prints what came back as one JSON object. The SDK checks
// every message, and each structured result against its tool's schema; any
// fault it finds ends this with status 1.
//
//   node mcp_client.js <program> '[{"name":"who","arguments":{}}]' ['{"elicit":"accept"}']
//
// A step of the list is one of:
//   {"name", "arguments"}            a call, its result awaited
//   {"ping": true}                   a ping, its answer awaited
//   {..., "cancelWhen": path}        a call cancelled once the file at path
//                                    exists (a hook or check made it)
//   {..., "held": {"reached": path, "then": [steps]}}
//                                    once the call has made the file at
//                                    path, the steps of then run while it
//                                    waits
//   {..., "release": path}           after the call is cancelled, or after
//                                    the held steps, makes the file at path
//                                    so that the waiting hook goes on
// With "elicit" set, the client can ask the person, who answers each
// question with it ("accept", "decline" or "cancel"); the questions are
// printed under "asked". At the end the client closes the server's input
// and waits for it to end, so that what a cancelled call still did is done
// before anyone looks.

const fs = require('fs');
const { once } = require('events');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { ElicitRequestSchema } = require('@modelcontextprotocol/sdk/types.js');

// Long enough for a sanitized build's slowest operation; a call that takes
// longer fails the test rather than hanging it.
const kCallTimeoutMs = 240000;

async function until(path) {
  while (!fs.existsSync(path)) await new Promise((resolve) => setTimeout(resolve, 20));
}

async function step(client, one) {
  if (one.ping) {
    await client.ping({ timeout: kCallTimeoutMs });
    return { pinged: true };
  }
  if (!one.cancelWhen && !one.held) {
    return await client.callTool({ name: one.name, arguments: one.arguments || {} }, undefined, {
      timeout: kCallTimeoutMs,
    });
  }
  const aborter = new AbortController();
  const called = client
    .callTool({ name: one.name, arguments: one.arguments || {} }, undefined, {
      signal: aborter.signal,
      timeout: kCallTimeoutMs,
    })
    .then((result) => ({ result }), (error) => ({ failed: String(error && error.message) }));
  if (one.cancelWhen) {
    await until(one.cancelWhen);
    aborter.abort('cancelled by the test');
    // The server reads its messages in order: once the ping is answered,
    // it has seen the cancellation, and only then does the hook go on.
    await client.ping({ timeout: kCallTimeoutMs });
    if (one.release) fs.writeFileSync(one.release, '');
    const ended = await called;
    return { cancelled: true, ...ended };
  }
  if (one.held) {
    await until(one.held.reached);
    const meanwhile = [];
    for (const inner of one.held.then || []) meanwhile.push(await step(client, inner));
    if (one.release) fs.writeFileSync(one.release, '');
    return { meanwhile, ...(await called) };
  }
}

async function main() {
  const [program, callsJson, optionsJson] = process.argv.slice(2);
  const calls = JSON.parse(callsJson || '[]');
  const options = JSON.parse(optionsJson || '{}');
  const transport = new StdioClientTransport({
    command: program,
    args: ['mcp'],
    cwd: process.cwd(),
    env: process.env,
    stderr: 'inherit',
  });
  const capabilities = options.elicit ? { elicitation: {} } : {};
  const client = new Client({ name: 'tarnel-test', version: '1.0.0' }, { capabilities });
  const asked = [];
  if (options.elicit) {
    client.setRequestHandler(ElicitRequestSchema, async (request) => {
      asked.push(request.params.message);
      return options.elicit === 'accept' ? { action: 'accept', content: {} } : { action: options.elicit };
    });
  }
  await client.connect(transport);
  const listed = await client.listTools();
  const out = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    tools: listed.tools.map((tool) => tool.name),
    descriptions: Object.fromEntries(listed.tools.map((tool) => [tool.name, tool.description])),
    results: [],
    asked,
  };
  await client.ping();
  for (const call of calls) out.results.push(await step(client, call));
  // The SDK's own close gives the server two seconds before it ends it;
  // a cancelled call may still be finishing.
  const child = transport._process;
  if (child && child.exitCode === null) {
    const ended = once(child, 'close');
    child.stdin.end();
    await ended;
  }
  await client.close();
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((error) => {
  console.error(String((error && error.stack) || error));
  process.exit(1);
});
