// Playback of a growth animation: the organ count shown follows the frames
// of the .ani (each frame's .lig records), stepping and the slider reach
// every frame, Play runs to the last one, and the box stays the
// animation's: the first frame is smaller on screen than the last.
// Usage: node playback.test.mjs PAGE.html GROWDIR
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, chooseFiles, viewPixels, silhouette, extent, count, check, failed } from './harness.mjs';

const [page, grow] = process.argv.slice(2);
const lig = join(grow, 'lig');
const ani = readFileSync(join(lig, 'growth.ani'), 'latin1').split('\n').filter((l) => l && !l.startsWith('#'));
const frames = ani.slice(2).map((l) => l.trim().split(/\s+/)[0]);
const expected = frames.map((f) => Math.floor((statSync(join(lig, f)).size - 80) / 76));

const browser = await launch();
try {
  const tab = await openPage(browser, page, { width: 320, height: 240 });
  // The grown plant's folder, chosen whole: its animation list opens, with
  // frames, organ types and meshes found by their paths in it.
  await chooseFiles(tab, grow, '#open-folder');
  const shown = [];
  for (let i = 0; i < frames.length; ++i) {
    if (i > 0) await tab.click('#forward');
    shown.push(Number(await tab.textContent('#organs')));
    const cycle = await tab.textContent('#cycle');
    if (cycle !== `${i + 1} / ${frames.length}`) check(false, `frame ${i + 1} shows cycle "${cycle}"`);
  }
  check(JSON.stringify(shown) === JSON.stringify(expected), `organ counts follow the frames: ${shown.join(' ')}`);
  check(new Set(expected).size > 1, 'the frames differ in organ count');

  // At one fixed box the plant grows on screen.
  await tab.evaluate(() => { window.ramulo.setMode('skeleton'); window.ramulo.showFrame(0); });
  const first = silhouette(await viewPixels(tab));
  await tab.fill('#frame', String(frames.length - 1));
  await tab.dispatchEvent('#frame', 'input');
  const last = silhouette(await viewPixels(tab));
  const [fx0, fy0, fx1, fy1] = extent(first, 320);
  const [lx0, ly0, lx1, ly1] = extent(last, 320);
  check(count(first) > 0 && (fy1 - fy0) < (ly1 - ly0) && count(first) < count(last),
    `first frame ${fx1 - fx0}x${fy1 - fy0} px (${count(first)} px) within the last ${lx1 - lx0}x${ly1 - ly0} (${count(last)} px)`);
  check(Number(await tab.textContent('#organs')) === expected[expected.length - 1], 'the slider shows the last frame');

  // Play from the start runs through to the last frame and stops there.
  await tab.fill('#span', '20');
  await tab.dispatchEvent('#span', 'change');
  await tab.click('#back');
  await tab.click('#play');
  await tab.waitForFunction(() => !window.ramulo.state().playing, null, { timeout: 30000 });
  const state = await tab.evaluate(() => window.ramulo.state());
  check(state.index === frames.length - 1 && state.organs === expected[expected.length - 1], `Play ends on the last frame (${state.index + 1})`);
  check(tab.errors.length === 0, `no script errors ${tab.errors.join('; ')}`);
} finally {
  await browser.close();
}
process.exit(failed() ? 1 : 0);
