// The page draws what ramulo-render draws: for each mode, the plant's
// silhouette in the page overlaps ramulo-render's at the same size and
// camera with intersection over union >= 0.9, for the growth animation (its
// last frame, at the animation's box) and for the last cycle's .glb (at its
// own box, as ramulo-render frames the cycle's .lig); where both draw, the
// colours agree (the .dsp's colours, Ramulo's lighting).
// Usage: node silhouette.test.mjs PAGE.html GROWDIR RAMULO-RENDER WORKDIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, chooseFiles, viewPixels, pngPixels, silhouette, iou, count, check, failed } from './harness.mjs';

const [page, grow, render, work] = process.argv.slice(2);
mkdirSync(work, { recursive: true });
const W = 400, H = 300;
const camera = { yaw: 30, pitch: 20 };
const lig = join(grow, 'lig');
const ligs = readdirSync(lig).filter((f) => f.endsWith('.lig')).sort();
const last = ligs[ligs.length - 1];
const glb = join(grow, 'glb', last.replace(/\.lig$/, '.glb'));
const animation = [...readdirSync(lig).map((f) => join(lig, f)), ...readdirSync(join(grow, 'smb')).map((f) => join(grow, 'smb', f))];

/** The share of the pixels drawn in both pictures whose colours agree
 * within 2 levels per channel: the same colours and the same lighting
 * (where organs overlap differently the colours differ). */
function agreeing(a, b, ma, mb) {
  let both = 0, same = 0;
  for (let i = 0; i < ma.length; ++i) {
    if (!ma[i] || !mb[i]) continue;
    both += 1;
    let ok = true;
    for (let c = 0; c < 3; ++c) if (Math.abs(a.data[4 * i + c] - b.data[4 * i + c]) > 2) ok = false;
    same += ok ? 1 : 0;
  }
  return both ? same / both : 0;
}

function reference(mode, input, out) {
  execFileSync(render, [input, '-o', out, '--mode', mode, '--size', `${W}x${H}`, '--yaw', String(camera.yaw), '--pitch', String(camera.pitch)]);
}

const browser = await launch();
try {
  const tab = await openPage(browser, page, { width: W, height: H });
  for (const [what, files] of [['animation', animation], ['glb', [glb]]]) {
    await chooseFiles(tab, files);
    const state = await tab.evaluate(() => window.ramulo.state());
    check(state.loaded && state.message === '', `${what}: opened (${state.organs} organs, message "${state.message}")`);
    if (what === 'animation') await tab.evaluate((n) => window.ramulo.showFrame(n - 1), ligs.length);
    for (const mode of ['skeleton', 'wireframe', 'mesh']) {
      const out = join(work, `${what}-${mode}`);
      if (what === 'animation') reference(mode, join(lig, 'growth.ani'), out);
      else reference(mode, join(lig, last), out + '.png');
      const refPng = what === 'animation' ? join(out, readdirSync(out).sort().pop()) : out + '.png';
      await tab.evaluate(({ mode, camera }) => { window.ramulo.setMode(mode); window.ramulo.setCamera(camera); }, { mode, camera });
      const page = await viewPixels(tab);
      const render = await pngPixels(tab, refPng);
      const mine = silhouette(page);
      const ref = silhouette(render);
      const v = iou(mine, ref);
      check(count(ref) > 500 && v >= 0.9, `${what} ${mode}: IoU ${v.toFixed(3)} (page ${count(mine)} px, ramulo-render ${count(ref)} px)`);
      const same = agreeing(page, render, mine, ref);
      check(same >= 0.7, `${what} ${mode}: ${(100 * same).toFixed(1)}% of the pixels both draw agree in colour within 2 levels`);
    }
  }
  check(tab.errors.length === 0, `no script errors ${tab.errors.join('; ')}`);
} finally {
  await browser.close();
}
process.exit(failed() ? 1 : 0);
