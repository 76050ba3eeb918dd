// Files the page cannot read: a cut .glb, a .lig of random bytes and an .ani
// naming frames that are not there each give a message, leave the plant
// shown as it was, and a good file opens afterwards.
// Usage: node bad_files.test.mjs PAGE.html GROWDIR WORKDIR
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, chooseFiles, viewPixels, check, failed } from './harness.mjs';

const [page, grow, work] = process.argv.slice(2);
mkdirSync(join(work, 'lig'), { recursive: true });
const glbs = readdirSync(join(grow, 'glb')).sort();
const good = join(grow, 'glb', glbs[glbs.length - 1]);
const bytes = readFileSync(good);
const cut = join(work, 'cut.glb');
writeFileSync(cut, bytes.subarray(0, Math.floor(bytes.length / 2)));
// Random bytes from a fixed seed (xorshift), 80 + 76 * 500 of them.
const noise = Buffer.alloc(80 + 76 * 500);
let s = 0x9e3779b9;
for (let i = 0; i < noise.length; ++i) {
  s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
  noise[i] = s & 0xff;
}
const random = join(work, 'lig', 'random.lig');
writeFileSync(random, noise);
const missing = join(work, 'lig', 'missing.ani');
writeFileSync(missing, '# frames that are not there\n-10 -10 0 10 10 40\n2\nnot_there_01.lig\nnot_there_02.lig\n');

const browser = await launch();
try {
  const tab = await openPage(browser, page, { width: 320, height: 240 });
  await chooseFiles(tab, [good]);
  await tab.evaluate(() => window.ramulo.setMode('mesh'));
  const shown = await tab.evaluate(() => window.ramulo.state());
  const picture = await viewPixels(tab);
  check(shown.loaded && shown.organs > 0 && shown.message === '', `the good .glb opens (${shown.organs} organs)`);
  for (const [what, files, says] of [
    ['a cut .glb', [cut], /cut short/],
    ['a .lig of random bytes', [random], /not a plant geometry file/],
    ['an .ani naming missing frames', [missing], /2 frame files that cannot be found: not_there_01\.lig, not_there_02\.lig/],
  ]) {
    await chooseFiles(tab, files);
    const st = await tab.evaluate(() => window.ramulo.state());
    const cls = await tab.getAttribute('#message', 'class');
    check(says.test(st.message) && cls === 'error', `${what}: "${st.message}"`);
    const now = await viewPixels(tab);
    check(st.organs === shown.organs && st.mode === 'mesh' && Buffer.compare(now.data, picture.data) === 0, `${what}: the plant shown stays`);
  }
  await chooseFiles(tab, [join(grow, 'lig', 'growth.ani'), ...readdirSync(join(grow, 'lig')).map((f) => join(grow, 'lig', f)),
    ...readdirSync(join(grow, 'smb')).map((f) => join(grow, 'smb', f))]);
  const st = await tab.evaluate(() => window.ramulo.state());
  check(st.message === '' && st.frames === glbs.length && st.organs > 0, `a good animation opens afterwards (${st.frames} frames)`);
  check(tab.errors.length === 0, `no script errors ${tab.errors.join('; ')}`);
} finally {
  await browser.close();
}
process.exit(failed() ? 1 : 0);
