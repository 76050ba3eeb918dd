// The viewer from Python: a notebook that grows the small plant and shows
// it (pk.show, then the result's own _repr_html_) runs under nbclient, and
// each HTML output, opened in Chromium with no server, draws the plant;
// python3 -m phytokern view serves a grown plant on 127.0.0.1 and the
// address it prints opens its growth animation.
// Usage: node python.test.mjs PYTHON RUN_NOTEBOOK.py NOTEBOOK WORKDIR GROWDIR
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, viewPixels, silhouette, count, check, failed } from './harness.mjs';

const [python, runner, notebook, work, grow] = process.argv.slice(2);
const run = spawnSync(python, [runner, notebook, work], { encoding: 'utf8' });
if (run.status === 77) {
  console.log(run.stdout.trim());
  process.exit(77);
}
check(run.status === 0, `the notebook runs under nbclient: ${(run.stdout + run.stderr).trim().split('\n').slice(-3).join(' | ')}`);
const outputs = run.status === 0 ? readdirSync(work).filter((f) => /^output-\d+\.html$/.test(f)).sort() : [];
check(outputs.length === 2, `two HTML outputs (pk.show and the result's repr): ${outputs.join(', ')}`);

/** The viewer's frame within a page, once it has opened its plant. */
async function viewerFrame(tab) {
  for (let tries = 0; tries < 100; ++tries) {
    for (const f of tab.frames()) {
      const ready = await f.evaluate(() => !!(window.ramulo && document.body.dataset.ready === '1')).catch(() => false);
      if (ready) return f;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return null;
}

const browser = await launch();
try {
  for (const name of outputs) {
    const tab = await browser.newPage({ viewport: { width: 900, height: 700 } });
    const errors = [];
    tab.on('pageerror', (e) => errors.push(String(e)));
    await tab.route(/^https?:/, (r) => { errors.push(`network request ${r.request().url()}`); r.abort(); });
    await tab.goto('file://' + join(work, name));
    const frame = await viewerFrame(tab);
    if (!frame) { check(false, `${name}: the viewer starts`); continue; }
    const state = await frame.evaluate(() => window.ramulo.state());
    const drawn = count(silhouette(await viewPixels(frame)));
    check(state.loaded && state.organs > 0 && state.message === '' && drawn > 200,
      `${name}: draws the plant (${state.frames} frames, ${state.organs} organs, ${drawn} px, mode ${state.mode})`);
    check(errors.length === 0, `${name}: no script errors, no network ${errors.join('; ')}`);
    await tab.close();
  }

  // The server: its printed address opens the animation.
  const server = spawn(python, ['-m', 'phytokern', 'view', grow], { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    const address = await new Promise((resolve, reject) => {
      let text = '';
      server.stdout.on('data', (d) => { text += d; const m = /(http:\/\/127\.0\.0\.1:\d+\/\S*)/.exec(text); if (m) resolve(m[1]); });
      server.on('exit', (code) => reject(new Error(`the server ended (${code})`)));
      setTimeout(() => reject(new Error('no address printed')), 20000);
    });
    const tab = await browser.newPage({ viewport: { width: 900, height: 700 } });
    await tab.goto(address);
    await tab.waitForFunction(() => document.body.dataset.ready === '1');
    const state = await tab.evaluate(() => window.ramulo.state());
    const frames = readdirSync(join(grow, 'lig')).filter((f) => f.endsWith('.lig')).length;
    check(state.loaded && state.frames === frames && state.message === '', `view serves ${address}: ${state.frames} frames, message "${state.message}"`);
    const outside = await tab.evaluate(async () => (await fetch('/files/../../../etc/passwd')).status);
    check(outside === 404, `the server gives nothing outside its folder (${outside})`);
  } finally {
    server.kill();
  }
} finally {
  await browser.close();
}
process.exit(failed() ? 1 : 0);
