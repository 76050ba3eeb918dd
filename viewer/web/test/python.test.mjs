// The viewer from Python: a notebook that grows the small plant and shows
// it (pk.show, then the result's own _repr_html_) runs under nbclient, and
// each HTML output, opened in Chromium with no server, draws the plant;
// frames with hostile names ('</script>', '<!--<script', quotes, '&', bytes
// that are not UTF-8), embedded by pk.show's saved page and by the inline
// view, open and draw, named as their bytes; python3 -m phytokern view
// serves a grown plant on 127.0.0.1 and the address it prints opens its
// growth animation.
// Usage: node python.test.mjs PYTHON RUN_NOTEBOOK.py NOTEBOOK WORKDIR GROWDIR
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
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

  // Hostile names: the second of two frames is named each way.
  const named = join(work, 'names');
  rmSync(named, { recursive: true, force: true });
  const names = [['end-script', '</script>'], ['comment-script', '<!--<script>'], ['quotes', `q"u'o`], ['ampersand', 'a&amp;b&'],
    ['not-utf-8', Buffer.from([0xe9, 0x74, 0xe9, 0xff])], ['comment-end', 'x-->y']];
  const src = join(grow, 'lig');
  const organs = Math.floor((statSync(join(src, 'cycle_02.lig')).size - 80) / 76);
  // The box of the first cycles: the small plant fills the view.
  const box = '-20 -20 0 20 20 40';
  for (const [id, name] of names) {
    const dir = join(named, id);
    mkdirSync(join(dir, 'lig'), { recursive: true });
    mkdirSync(join(dir, 'smb'), { recursive: true });
    const bytes = Buffer.from(name);
    // A '/' in a name is a folder on the way ('</script>' is 'script>' in '<').
    const folder = bytes.lastIndexOf('/');
    if (folder >= 0) mkdirSync(join(dir, 'lig', bytes.subarray(0, folder).toString()), { recursive: true });
    const lig = (ext) => Buffer.concat([Buffer.from(join(dir, 'lig') + '/'), bytes, Buffer.from(ext)]);
    copyFileSync(join(src, 'cycle_01.lig'), join(dir, 'lig', 'ok.lig'));
    copyFileSync(join(src, 'cycle_01.dsp'), join(dir, 'lig', 'ok.dsp'));
    copyFileSync(join(src, 'cycle_02.lig'), lig('.lig'));
    copyFileSync(join(src, 'cycle_02.dsp'), lig('.dsp'));
    for (const f of readdirSync(join(grow, 'smb'))) copyFileSync(join(grow, 'smb', f), join(dir, 'smb', f));
    writeFileSync(join(dir, 'lig', 'growth.ani'), Buffer.concat([Buffer.from(`${box}\n2\nok.lig\n`), bytes, Buffer.from('.lig\n')]));
  }
  const pages = spawnSync(python, ['-c', `
import sys
from pathlib import Path
from phytokern import web
for d in map(Path, sys.argv[1:]):
    web.show(d).save(d / "page.html")
    (d / "inline.html").write_text("<!DOCTYPE html><html><body>" + web.PlantView(d)._repr_html_() + "</body></html>", encoding="utf-8")
`, ...names.map(([id]) => join(named, id))], { encoding: 'utf8' });
  check(pages.status === 0, `pk.show writes the pages of hostile names ${pages.stderr.trim().split('\n').slice(-2).join(' | ')}`);
  for (const [id, name] of names) {
    for (const kind of pages.status === 0 ? ['page', 'inline'] : []) {
      const tab = await browser.newPage({ viewport: { width: 900, height: 700 } });
      const errors = [];
      tab.on('pageerror', (e) => errors.push(String(e)));
      await tab.route(/^https?:/, (r) => { errors.push(`network request ${r.request().url()}`); r.abort(); });
      await tab.goto('file://' + join(named, id, `${kind}.html`));
      const frame = await viewerFrame(tab);
      if (!frame) { check(false, `${id} (${kind}): the viewer starts`); await tab.close(); continue; }
      const state = await frame.evaluate(() => window.ramulo.state());
      const file = await frame.textContent('#file');
      const drawn = count(silhouette(await viewPixels(frame)));
      check(state.frames === 2 && state.index === 1 && state.organs === organs && state.message === '' && drawn > 200 &&
        file === Buffer.from(name).toString('latin1').split('/').pop() + '.lig',
        `${id} (${kind}): starts and draws the named frame "${file}" (${state.organs} organs, ${drawn} px) "${state.message}"`);
      check(errors.length === 0, `${id} (${kind}): no script errors ${errors.join('; ')}`);
      await tab.close();
    }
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
