// Reading a .glb of many nodes, in Node.js (the page's reader, three.js's
// loader under it): the check of the file, the loader, and the merge of
// every node's organs into one group per type, for 10^4 to 8 x 10^4 nodes
// of one type. Linear: the time per node stays flat as the count grows.
// Usage: node bench/glb_read.mjs [--nodes N,...] [--repeat K]
import { checkGlb, readGlb } from '../src/glb.js';
import { arrayBuffer, manyNodes } from '../test/hostile.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const sizes = option('--nodes', '10000,20000,40000,80000').split(',').map(Number);
const repeat = Number(option('--repeat', '3'));

console.log('nodes    bytes      check ms   read ms   us/node');
for (const n of sizes) {
  const file = arrayBuffer(manyNodes(n));
  let check = Infinity, read = Infinity;
  for (let k = 0; k < repeat; ++k) {
    let t0 = performance.now();
    checkGlb(file, 'many.glb');
    check = Math.min(check, performance.now() - t0);
    t0 = performance.now();
    const plant = await readGlb(file, 'many.glb');
    read = Math.min(read, performance.now() - t0);
    if (plant.organCount !== n || plant.groups.length !== 1) throw new Error(`read ${plant.organCount} organs in ${plant.groups.length} groups`);
  }
  console.log(`${String(n).padEnd(8)} ${String(file.byteLength).padEnd(10)} ${check.toFixed(1).padStart(8)} ${read.toFixed(0).padStart(9)} ${(1000 * read / n).toFixed(1).padStart(9)}`);
}
