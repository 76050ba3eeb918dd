// Validates glTF files with the Khronos validator; prints one line per file
// (errors, warnings) and each error, and exits 1 when any file has an error
// or cannot be read.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function main(files) {
  if (files.length === 0) {
    console.error('usage: node validate.js FILE.glb...');
    return 2;
  }
  let failed = 0;
  for (const file of files) {
    try {
      const data = new Uint8Array(fs.readFileSync(file));
      const report = await validator.validateBytes(data, {
        uri: path.basename(file),
        maxIssues: 50,
        externalResourceFunction: () => Promise.reject(new Error('no external resources')),
      });
      const n = report.issues;
      console.log(`${file}: ${n.numErrors} errors, ${n.numWarnings} warnings, ${n.numInfos} infos`);
      for (const m of n.messages)
        if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
      if (n.numErrors > 0) failed++;
    } catch (e) {
      console.log(`${file}: cannot validate: ${e.message || e}`);
      failed++;
    }
  }
  return failed ? 1 : 0;
}

main(process.argv.slice(2)).then((code) => process.exit(code));
