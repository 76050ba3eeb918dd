// The mouse: a drag turns the plant (yaw by 180 degrees per view width, as
// Ramulo), a right drag moves it, the wheel zooms (a notch towards the user
// enlarges), Reset gives back the first picture exactly, Fit fills the view.
// A click on an organ names it: the same organ, picked in the .glb and in
// the .lig of the same cycle, has the same identity.
// Usage: node camera.test.mjs PAGE.html GROWDIR
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, chooseFiles, viewPixels, silhouette, iou, count, extent, check, failed } from './harness.mjs';

const [page, grow] = process.argv.slice(2);
const W = 400, H = 300;
const glbs = readdirSync(join(grow, 'glb')).sort();
const glb = join(grow, 'glb', glbs[glbs.length - 1]);
const ligName = glbs[glbs.length - 1].replace(/\.glb$/, '');
const lig = [join(grow, 'lig', ligName + '.lig'), join(grow, 'lig', ligName + '.dsp'),
  ...readdirSync(join(grow, 'smb')).map((f) => join(grow, 'smb', f))];

const browser = await launch();
try {
  const tab = await openPage(browser, page, { width: W, height: H });
  await chooseFiles(tab, [glb]);
  await tab.evaluate(() => window.ramulo.setMode('mesh'));
  const start = await viewPixels(tab);
  // The bar above the view wraps with what it shows: find the view anew.
  let box = await tab.locator('#view').boundingBox();
  const at = (x, y) => [box.x + x, box.y + y];

  await tab.mouse.move(...at(100, 150));
  await tab.mouse.down();
  await tab.mouse.move(...at(150, 150), { steps: 5 });
  await tab.mouse.up();
  let cam = (await tab.evaluate(() => window.ramulo.state())).camera;
  const turned = silhouette(await viewPixels(tab));
  check(Math.abs(cam.yaw - 50 / W * 180) < 0.01 && cam.pitch === 0, `a drag of 50 px to the right turns yaw to ${cam.yaw.toFixed(2)}`);
  check(iou(turned, silhouette(start)) < 0.95, `the turned picture differs (IoU ${iou(turned, silhouette(start)).toFixed(3)})`);

  await tab.mouse.move(...at(200, 150));
  await tab.mouse.wheel(0, 100);
  await tab.waitForFunction(() => window.ramulo.state().camera.zoom > 1);
  cam = (await tab.evaluate(() => window.ramulo.state())).camera;
  const zoomed = silhouette(await viewPixels(tab));
  check(Math.abs(cam.zoom - 1.05) < 1e-6 && count(zoomed) > count(turned), `a wheel notch towards the user zooms to ${cam.zoom.toFixed(2)}: ${count(turned)} -> ${count(zoomed)} px`);

  await tab.mouse.move(...at(200, 150));
  await tab.mouse.down({ button: 'right' });
  await tab.mouse.move(...at(230, 150), { steps: 3 });
  await tab.mouse.up({ button: 'right' });
  const movedMask = silhouette(await viewPixels(tab));
  const dx = extent(movedMask, W)[0] - extent(zoomed, W)[0];
  check(Math.abs(dx - 30) <= 1, `a right drag of 30 px moves the picture by ${dx} px`);

  await tab.click('#reset');
  const reset = await viewPixels(tab);
  check(Buffer.compare(reset.data, start.data) === 0, 'Reset gives back the first picture, pixel for pixel');

  await tab.click('#fit');
  const fitted = extent(silhouette(await viewPixels(tab)), W);
  const before = extent(silhouette(start), W);
  check(fitted[2] - fitted[0] > before[2] - before[0] && (fitted[2] - fitted[0] >= 0.85 * W || fitted[3] - fitted[1] >= 0.85 * H),
    `Fit fills the view: ${fitted[2] - fitted[0]}x${fitted[3] - fitted[1]} px (was ${before[2] - before[0]}x${before[3] - before[1]})`);
  await tab.click('#reset');

  // Click the stem's foot in both files: the same organ, the same identity.
  const mask = silhouette(start);
  const [x0, , x1, y1] = extent(mask, W);
  let px = null;
  for (let y = y1; y > y1 - 40 && !px; --y) for (let x = x0; x <= x1; ++x) if (mask[y * W + x]) { px = [x, y]; break; }
  await tab.mouse.click(...at(px[0] + 0.5, px[1] + 0.5));
  const fromGlb = await tab.textContent('#identity');
  await chooseFiles(tab, lig);
  await tab.evaluate(() => window.ramulo.setMode('mesh'));
  box = await tab.locator('#view').boundingBox();
  await tab.mouse.click(...at(px[0] + 0.5, px[1] + 0.5));
  const fromLig = await tab.textContent('#identity');
  check(/kind \d+, physiological age \d+, order \d+, unit \d+/.test(fromGlb) && fromGlb === fromLig,
    `a click names the organ alike in the .glb and the .lig: "${fromGlb}" / "${fromLig}"`);
  check(tab.errors.length === 0, `no script errors ${tab.errors.join('; ')}`);
} finally {
  await browser.close();
}
process.exit(failed() ? 1 : 0);
