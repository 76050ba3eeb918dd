// Drives the page in headless Chromium (the system's, never a downloaded
// one) through playwright-core, with software WebGL.
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

/** Chromium: $RAMULO_CHROMIUM, else chromium (or chromium-browser) on PATH. */
export function findChromium() {
  if (process.env.RAMULO_CHROMIUM) return process.env.RAMULO_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch { /* not here */ }
    }
  }
  return null;
}

/** Starts Chromium; with memory (bytes), each of its processes may hold
 * that much data at most (prlimit's RLIMIT_DATA): an allocation past it
 * fails at once instead of taking the machine's memory. */
export async function launch({ memory = 0 } = {}) {
  const chromium = findChromium();
  let executablePath = chromium;
  if (chromium && memory) {
    const prlimit = ['/usr/bin/prlimit', '/bin/prlimit'].find((p) => { try { accessSync(p, constants.X_OK); return true; } catch { return false; } });
    if (!prlimit) {
      console.log('skipped: no prlimit (util-linux) to hold the browser to a memory limit');
      process.exit(77);
    }
    const dir = mkdtempSync(join(tmpdir(), 'ramulo-limited-'));
    executablePath = join(dir, 'chromium');
    writeFileSync(executablePath, `#!/bin/sh\nexec ${prlimit} --data=${memory}:${memory} ${chromium} "$@"\n`, { mode: 0o755 });
  }
  if (!executablePath) {
    console.log('skipped: no chromium on PATH (scripts/setup.sh tests installs it; RAMULO_CHROMIUM names another)');
    process.exit(77);
  }
  // playwright-core runs on Node.js 20 or later (Debian 12's own nodejs is 18).
  const major = Number(process.versions.node.split('.')[0]);
  if (major < 20) {
    console.log(`skipped: the browser driver needs Node.js 20 or later, this is ${process.versions.node}`);
    process.exit(77);
  }
  const { chromium: driver } = await import('playwright-core');
  // Playwright starts Chromium without its sandbox itself; the rest keeps a
  // closed network quiet and gives WebGL 2 in software.
  // The driver's log names the browser's process: kill() ends a browser
  // whose page no longer answers, which close() would wait for.
  let pid = 0;
  const logger = { isEnabled: (name) => name === 'browser', log: (name, severity, message) => {
    const m = /<launched> pid=(\d+)/.exec(String(message));
    if (m) pid = Number(m[1]);
  } };
  const browser = await driver.launch({
    executablePath,
    headless: true,
    logger,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic'],
  });
  browser.kill = () => { if (pid) process.kill(-pid, 'SIGKILL'); };
  if (executablePath !== chromium) {
    const close = browser.close.bind(browser);
    browser.close = async () => { try { await close(); } finally { rmSync(dirname(executablePath), { recursive: true, force: true }); } };
  }
  return browser;
}

/** Opens the page (a file:// URL or a path) at a fixed view size; failures
 * of the page's own script, and any network request, are collected in
 * tab.errors. */
export async function openPage(browser, page, { width = 400, height = 300, query = '' } = {}) {
  const tab = await browser.newPage({ viewport: { width: width + 40, height: height + 260 } });
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  tab.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  // The page needs no network: any request beyond the file is an error.
  await tab.route(/^(https?|wss?|ftp):/, (r) => { errors.push(`network request ${r.request().url()}`); return r.abort(); });
  const url = /^[a-z]+:/.test(page) ? page : pathToFileURL(page).href;
  await tab.goto(`${url}${url.includes('?') ? '&' : '?'}size=${width}x${height}${query}`);
  await tab.waitForFunction(() => document.body.dataset.ready === '1');
  tab.errors = errors;
  return tab;
}

/** Chooses files in the page's file input and waits until they are open
 * (or the page says why not). */
export async function chooseFiles(tab, files, input = '#open') {
  const before = await tab.evaluate(() => window.ramulo.state().draws);
  await tab.setInputFiles(input, files);
  await tab.waitForFunction(() => !document.getElementById('message').classList.contains('busy'));
  await tab.evaluate(() => window.ramulo.drawNow());
  return before;
}

/** The view's pixels, RGBA rows from the top. */
export async function viewPixels(tab) {
  const b64 = await tab.evaluate(() => {
    const v = window.ramulo.viewer;
    v.drawNow();
    const gl = v.renderer.renderer.getContext();
    const w = v.renderer.width, h = v.renderer.height;
    const px = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    const flipped = new Uint8Array(px.length);
    for (let y = 0; y < h; ++y) flipped.set(px.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
    let s = '';
    for (let i = 0; i < flipped.length; i += 0x8000) s += String.fromCharCode(...flipped.subarray(i, i + 0x8000));
    return btoa(s);
  });
  const { width, height } = await tab.evaluate(() => ({ width: window.ramulo.viewer.renderer.width, height: window.ramulo.viewer.renderer.height }));
  return { width, height, data: Buffer.from(b64, 'base64') };
}

/** A PNG file's pixels, decoded by the browser. */
export async function pngPixels(tab, path) {
  const b64 = readFileSync(path).toString('base64');
  const r = await tab.evaluate(async (src) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + src;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
    return { width: img.width, height: img.height, data: btoa(s) };
  }, b64);
  return { width: r.width, height: r.height, data: Buffer.from(r.data, 'base64') };
}

/** The plant's pixels: any that is not the black background. */
export function silhouette(img) {
  const n = img.width * img.height;
  const mask = new Uint8Array(n);
  for (let i = 0; i < n; ++i) {
    const d = img.data;
    mask[i] = Math.max(d[4 * i], d[4 * i + 1], d[4 * i + 2]) > 10 ? 1 : 0;
  }
  return mask;
}

export function iou(a, b) {
  let both = 0, either = 0;
  for (let i = 0; i < a.length; ++i) {
    both += a[i] & b[i];
    either += a[i] | b[i];
  }
  return either ? both / either : 1;
}

export function count(mask) {
  let n = 0;
  for (const v of mask) n += v;
  return n;
}

/** The box of a silhouette's pixels: [x0, y0, x1, y1]. */
export function extent(mask, width) {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let i = 0; i < mask.length; ++i) {
    if (!mask[i]) continue;
    const x = i % width, y = Math.floor(i / width);
    x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
  }
  return [x0, y0, x1, y1];
}

let failures = 0;
export function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}
export function failed() { return failures; }
