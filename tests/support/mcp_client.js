// The official Model Context Protocol SDK's client, run on the tarnel tool
// server: it starts `<program> mcp` in the current folder over standard
// input and output, lists the tools, makes each call named in the JSON
// list given, and prints what came back as one JSON object. The SDK checks
// every message, and each structured result against its tool's schema; any
// fault it finds ends this with status 1.
//
//   node mcp_client.js <program> '[{"name":"who","arguments":{}}]'

const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

async function main() {
  const [program, callsJson] = process.argv.slice(2);
  const calls = JSON.parse(callsJson || '[]');
  const transport = new StdioClientTransport({
    command: program,
    args: ['mcp'],
    cwd: process.cwd(),
    env: process.env,
    stderr: 'inherit',
  });
  const client = new Client({ name: 'tarnel-test', version: '1.0.0' });
  await client.connect(transport);
  const listed = await client.listTools();
  const out = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    tools: listed.tools.map((tool) => tool.name),
    results: [],
  };
  await client.ping();
  for (const call of calls) {
    out.results.push(await client.callTool({ name: call.name, arguments: call.arguments || {} }));
  }
  await client.close();
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((error) => {
  console.error(String((error && error.stack) || error));
  process.exit(1);
});
