// Validates glTF files with the Khronos validator and prints one line per
// file: the path, the number of errors and warnings, then the error messages.
// Exits 1 when any file has errors. NODE_PATH must reach gltf-validator.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function main() {
  let failed = false;
  for (const file of process.argv.slice(2)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      externalResourceFunction: (uri) =>
        new Promise((resolve, reject) => {
          fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) =>
            err ? reject(err.toString()) : resolve(new Uint8Array(data)));
        }),
    });
    const errors = report.issues.messages.filter((m) => m.severity === 0);
    console.log(`${file}: ${report.issues.numErrors} errors, ${report.issues.numWarnings} warnings`);
    for (const m of errors) console.log(`  ${m.code} ${m.pointer || ''} ${m.message}`);
    if (report.issues.numErrors > 0) failed = true;
  }
  process.exit(failed ? 1 : 0);
}
main().catch((e) => {
  console.error(String(e));
  process.exit(2);
});
