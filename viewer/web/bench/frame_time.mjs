// Frame time of the page in headless Chromium (software WebGL, SwiftShader)
// for ramulo-sample plants of 10^4, 10^5 and 10^6 organs in mesh mode at
// 800 x 600, against the paint of the same plants by Ramulo's own path
// (render_bench's BM_Paint, immediate mode, on the machine's EGL).
// Usage: node bench/frame_time.mjs PAGE.html RAMULO-SAMPLE WORKDIR [RENDER_BENCH] [--organs N,...]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, chooseFiles } from '../test/harness.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--organs');
const sizes = at >= 0 ? args.splice(at, 2)[1].split(',').map(Number) : [1e4, 1e5, 1e6];
const [page, sample, work, renderBench] = args;
const W = 800, H = 600;

const rows = [];
const browser = await launch();
try {
  for (const organs of sizes) {
    const dir = join(work, String(organs));
    mkdirSync(dir, { recursive: true });
    execFileSync(sample, [dir, '--frames', '1', '--organs', String(organs)]);
    const lig = join(dir, 'lig');
    const files = [...readdirSync(lig).filter((f) => !f.endsWith('.ani')).map((f) => join(lig, f)),
      ...readdirSync(join(dir, 'smb')).map((f) => join(dir, 'smb', f))];
    const tab = await openPage(browser, page, { width: W, height: H });
    const t0 = performance.now();
    await chooseFiles(tab, files);
    const open = performance.now() - t0;
    const state = await tab.evaluate(() => { window.ramulo.setMode('mesh'); return window.ramulo.state(); });
    const frames = organs >= 1e6 ? 5 : 20;
    const ms = await tab.evaluate((n) => window.ramulo.benchmark(n), frames);
    const bytes = files.reduce((s, f) => s + statSync(f).size, 0);
    rows.push({ organs: state.organs, faces: state.faces, page_ms: ms, open_ms: open, mb: bytes / 1e6 });
    console.log(`page: ${state.organs} organs, ${state.faces} faces: ${ms.toFixed(1)} ms a frame (opened ${(bytes / 1e6).toFixed(1)} MB in ${open.toFixed(0)} ms)`);
    await tab.close();
  }
} finally {
  await browser.close();
}
if (renderBench) {
  const filter = `^BM_Paint/organs:(${sizes.join("|")})/mode:3/`;
  const out = execFileSync(renderBench, [`--benchmark_filter=${filter}`, '--benchmark_format=json', '--benchmark_min_time=0.5'],
    { encoding: 'utf8', maxBuffer: 1 << 26 });
  for (const b of JSON.parse(out).benchmarks) {
    const organs = Number(/organs:(\d+)/.exec(b.name)[1]);
    const row = rows.find((r) => r.organs === organs);
    if (row) row.ramulo_ms = b.real_time;
    console.log(`ramulo paint: ${organs} organs: ${b.real_time.toFixed(1)} ${b.time_unit} a frame`);
  }
}
console.log('\norgans    faces      page (ms/frame)  Ramulo paint (ms/frame)');
for (const r of rows) {
  console.log(`${String(r.organs).padEnd(9)} ${String(r.faces).padEnd(10)} ${r.page_ms.toFixed(1).padStart(15)}  ${r.ramulo_ms !== undefined ? r.ramulo_ms.toFixed(1).padStart(22) : ''}`);
}
