// Files the page cannot read: a cut .glb, a .lig of random bytes and an .ani
// naming frames that are not there each give a message, leave the plant
// shown as it was, and a good file opens afterwards; an .ani whose second
// frame does not read opens, and says so when that frame is shown. Then,
// in a browser held to 2 GiB of data a process, files that declare far
// more than they hold: each .glb gives its message within 2 s and leaves
// the plant shown; an .ani naming one frame 3000 times, and a .glb of
// 20000 nodes, open within 2 s.
// Usage: node bad_files.test.mjs PAGE.html GROWDIR WORKDIR
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, chooseFiles, viewPixels, check, failed } from './harness.mjs';
import { hostileGlbs, manyNodes, repeatedAni } from './hostile.mjs';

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
const late = join(work, 'lig', 'late.ani');
writeFileSync(late, '# a second frame that does not read\n-500 -500 0 500 500 700\n2\ncycle_01.lig\nrandom.lig\n');
const meshes = readdirSync(join(grow, 'smb')).map((f) => join(grow, 'smb', f));
const first = ['cycle_01.lig', 'cycle_01.dsp'].map((f) => join(grow, 'lig', f));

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

  // Frames are read when shown: a bad one is found then, and changes nothing.
  await chooseFiles(tab, [late, random, ...first, ...meshes]);
  const opened = await tab.evaluate(() => window.ramulo.state());
  const organs01 = Math.floor((statSync(first[0]).size - 80) / 76);
  check(opened.message === '' && opened.frames === 2 && opened.organs === organs01, `an .ani with a bad second frame opens at its first (${opened.organs} organs)`);
  await tab.evaluate(() => window.ramulo.showFrame(1));
  const bad = await tab.evaluate(() => window.ramulo.state());
  check(/^cycle 2: random\.lig: .*not a plant geometry file/.test(bad.message) && bad.index === 0 && bad.organs === organs01,
    `showing the bad frame says why and keeps the first: "${bad.message}"`);
  check(tab.errors.length === 0, `no script errors ${tab.errors.join('; ')}`);
} finally {
  await browser.close();
}

// The hostile shapes, made here, each in its own tab after the good .glb.
const hostile = join(work, 'hostile');
mkdirSync(join(hostile, 'lig'), { recursive: true });
mkdirSync(join(hostile, 'smb'), { recursive: true });
const last = readdirSync(join(grow, 'lig')).filter((f) => f.endsWith('.lig')).sort().pop();
for (const f of [last, last.replace(/\.lig$/, '.dsp')]) copyFileSync(join(grow, 'lig', f), join(hostile, 'lig', f));
for (const m of meshes) copyFileSync(m, join(hostile, 'smb', m.slice(m.lastIndexOf('/') + 1)));
writeFileSync(join(hostile, 'lig', 'repeated.ani'), repeatedAni(last, 3000));
const lastOrgans = Math.floor((statSync(join(hostile, 'lig', last)).size - 80) / 76);
const cases = hostileGlbs().map(([what, bytes, says], i) => {
  const path = join(hostile, `hostile_${i + 1}.glb`);
  writeFileSync(path, bytes);
  return { what: `${what} (${bytes.length} bytes)`, files: [path], says };
});
writeFileSync(join(hostile, 'many.glb'), manyNodes(20000));
cases.push({ what: 'a .glb of 20000 nodes', files: [join(hostile, 'many.glb')], opens: { frames: 1, organs: 20000 } });
cases.push({ what: `an .ani naming ${last} 3000 times (${statSync(join(hostile, 'lig', 'repeated.ani')).size} bytes)`,
  files: [join(hostile, 'lig', 'repeated.ani'), ...readdirSync(join(hostile, 'lig')).filter((f) => !f.endsWith('.ani')).map((f) => join(hostile, 'lig', f)),
    ...readdirSync(join(hostile, 'smb')).map((f) => join(hostile, 'smb', f))],
  opens: { frames: 3000, organs: lastOrgans } });

// A page that does not answer is not waited for: its browser goes, and
// the next case has a new one.
let limited = await launch({ memory: 2 * 1024 ** 3 });
try {
  for (const c of cases) {
    const tab = await openPage(limited, page, { width: 320, height: 240 });
    let crashed = false;
    tab.on('crash', () => { crashed = true; });
    await chooseFiles(tab, [good]);
    const before = await tab.evaluate(() => window.ramulo.state());
    const t0 = performance.now();
    // The clock is ours: a page busy in its script answers no one.
    await tab.setInputFiles('#open', c.files);
    const answered = await Promise.race([
      tab.waitForFunction(() => !document.getElementById('message').classList.contains('busy')).then(() => true, () => false),
      new Promise((resolve) => { setTimeout(() => resolve(false), 2000); })]);
    const st = answered ? await tab.evaluate(() => window.ramulo.state()) : null;
    if (!st) {
      check(false, `${c.what}: no answer within 2 s${crashed ? ' (the page crashed)' : ''}`);
      limited.kill();
      await limited.close().catch(() => {});
      limited = await launch({ memory: 2 * 1024 ** 3 });
      continue;
    }
    const ms = Math.round(performance.now() - t0);
    if (c.says) {
      check(c.says.test(st.message) && st.organs === before.organs, `${c.what}: in ${ms} ms "${st.message}", the plant shown stays`);
    } else {
      check(st.message === '' && st.frames === c.opens.frames && st.organs === c.opens.organs,
        `${c.what}: opens in ${ms} ms (${st.frames} frames, ${st.organs} organs) "${st.message}"`);
      if (c.opens.frames > 1) {
        const t1 = performance.now();
        await tab.evaluate(() => { for (let i = 0; i < 3000; ++i) window.ramulo.viewer.showFrame(i); });
        const end = await tab.evaluate(() => window.ramulo.state());
        check(end.index === 2999 && end.organs === c.opens.organs && performance.now() - t1 < 2000,
          `${c.what}: every frame shown in ${Math.round(performance.now() - t1)} ms`);
      }
    }
    check(tab.errors.length === 0, `${c.what}: no script errors ${tab.errors.join('; ')}`);
    await tab.close();
  }
} finally {
  await limited.close();
}
process.exit(failed() ? 1 : 0);
