// Ramulo's web viewer: opens a .glb (or several, one per cycle), a plant
// (.lig with its .dsp and smb/ meshes) or a growth animation (.ani with its
// frames), chosen, dropped, embedded in the page or named in its address
// (?open=PATH, relative to the page), and draws it in Ramulo's three modes.
import { ReadError, readAni, readDsp, readLig, readSmb, meshPath, dspPathOf, folderOf, baseName, slashes, boxOf, emptyBox } from './formats.js';
import { readGlb } from './glb.js';
import { PlantRenderer, meshShapes } from './render.js';

const $ = (id) => document.getElementById(id);

// ---- where files come from --------------------------------------------------

/** Files chosen or dropped, found by their path (a folder chosen gives
 * relative paths) or, failing that, by their name. */
class FileListSource {
  constructor(files) {
    this.byPath = new Map();
    this.byName = new Map();
    for (const f of files) {
      const path = slashes(f.webkitRelativePath || f.name);
      this.byPath.set(path, f);
      if (!this.byName.has(f.name)) this.byName.set(f.name, f);
    }
  }
  find(path) {
    path = slashes(path);
    if (this.byPath.has(path)) return this.byPath.get(path);
    for (const [p, f] of this.byPath) if (p.endsWith('/' + path) || path.endsWith('/' + p)) return f;
    return path.endsWith('/') ? undefined : this.byName.get(baseName(path));
  }
  async get(path) {
    const f = this.find(path);
    return f ? f.arrayBuffer() : null;
  }
  paths() { return [...this.byPath.keys()]; }
}

/** Files embedded in the page, base64 by path. */
class EmbeddedSource extends FileListSource {
  constructor(files) {
    super([]);
    this.data = new Map(Object.entries(files));
    for (const path of this.data.keys()) this.byPath.set(path, path);
    for (const path of this.data.keys()) if (!this.byName.has(baseName(path))) this.byName.set(baseName(path), path);
  }
  async get(path) {
    const key = this.find(path);
    if (key === undefined) return null;
    const text = atob(this.data.get(key));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }
}

/** Files beside the page on a server. */
class UrlSource {
  constructor(base) { this.base = base; }
  async get(path) {
    try {
      const r = await fetch(new URL(path, this.base));
      return r.ok ? r.arrayBuffer() : null;
    } catch {
      return null;
    }
  }
}

const decoder = new TextDecoder('latin1');

// ---- opening ------------------------------------------------------------------

/** Reads one plant geometry file with its organ types. */
async function openLig(source, path) {
  const bytes = await source.get(path);
  if (!bytes) throw new ReadError(`${path}: no such file`);
  const lig = readLig(bytes, path);
  const plant = { ...lig, types: new Map(), hasTypes: false, note: '' };
  const dspPath = dspPathOf(path);
  const dspBytes = await source.get(dspPath);
  if (!dspBytes) {
    plant.note = `No *.dsp file detected, only skeleton can be shown! (${baseName(dspPath)})`;
  } else {
    try {
      const types = new Map();
      for (const t of readDsp(decoder.decode(dspBytes))) {
        if (types.has(t.typeId)) continue;
        if (t.hasMesh) {
          const mp = meshPath(dspPath, t.meshName);
          const mb = await source.get(mp);
          if (!mb) throw new ReadError(`the mesh ${mp} is missing`);
          t.mesh = readSmb(mb, mp);
          t.shapes = meshShapes(t.mesh);
        }
        types.set(t.typeId, t);
      }
      plant.types = types;
      plant.hasTypes = true;
    } catch (e) {
      if (!(e instanceof ReadError)) throw e;
      plant.note = `${baseName(dspPath)}: ${e.message}; only skeleton can be shown`;
    }
  }
  plant.faces = countFaces(plant);
  return plant;
}

function countFaces(plant) {
  let faces = 0;
  for (const g of plant.groups) {
    const t = plant.types.get(g.typeId);
    faces += g.count * (t && t.shapes ? t.shapes.faces : 5);
  }
  return faces;
}

async function openGlb(source, path) {
  const bytes = await source.get(path);
  if (!bytes) throw new ReadError(`${path}: no such file`);
  const glb = await readGlb(bytes, path);
  const plant = { ...glb, hasTypes: true, note: '' };
  plant.faces = countFaces(plant);
  return plant;
}

async function openAnimation(source, path) {
  const bytes = await source.get(path);
  if (!bytes) throw new ReadError(`${path}: no such file`);
  const ani = readAni(decoder.decode(bytes), path);
  const at = path.lastIndexOf('/lig/');
  const prefix = at >= 0 ? path.slice(0, at + 5) : folderOf(path);
  const names = ani.frames.map((f) => prefix + f);
  const missing = [];
  for (const n of names) if (!n.endsWith('/') && !(await exists(source, n))) missing.push(n);
  if (names.some((n) => n.endsWith('/') || n === prefix)) missing.push('(an empty frame line)');
  if (missing.length) {
    throw new ReadError(`${path} names ${missing.length} frame file${missing.length > 1 ? 's' : ''} that cannot be found: ${missing.slice(0, 5).map(baseName).join(', ')}${missing.length > 5 ? ', ...' : ''}`);
  }
  const frames = [];
  for (const n of names) frames.push(await openLig(source, n));
  return { frames, names, box: { min: ani.box.min.map(Math.fround), max: ani.box.max.map(Math.fround) } };
}

async function exists(source, path) {
  if (source.find) return source.find(path) !== undefined;
  return (await source.get(path)) !== null;
}

/** What a set of paths opens: an animation list, else .glb files (one per
 * cycle, in name order, at one box), else one plant. */
async function openPaths(source, paths) {
  const lower = (p) => p.toLowerCase();
  const ani = paths.find((p) => lower(p).endsWith('.ani'));
  if (ani) return { kind: 'animation', ...(await openAnimation(source, ani)) };
  const glbs = paths.filter((p) => lower(p).endsWith('.glb')).sort();
  if (glbs.length) {
    const frames = [];
    for (const p of glbs) frames.push(await openGlb(source, p));
    if (frames.length === 1) return { kind: 'plant', frames, names: glbs, box: null };
    return { kind: 'animation', frames, names: glbs, box: boxOf(frames.flatMap((f) => f.groups)) };
  }
  const lig = paths.find((p) => lower(p).endsWith('.lig'));
  if (lig) return { kind: 'plant', frames: [await openLig(source, lig)], names: [lig], box: null };
  throw new ReadError(`nothing to open among ${paths.map(baseName).join(', ') || 'no files'}: choose an .ani (with its .lig, .dsp and smb/ files), a .lig or a .glb`);
}

// ---- the viewer -------------------------------------------------------------

const MODES = ['skeleton', 'wireframe', 'mesh'];
const KIND_FIELDS = ['kind', 'physiological age', 'order', 'unit', 'bearer'];

class Viewer {
  constructor() {
    this.canvas = $('view');
    this.renderer = new PlantRenderer(this.canvas);
    this.shown = null;      // {kind, frames, names, box}
    this.index = 0;
    this.mode = 'skeleton';
    this.viewMode = 'rotate';
    this.timeSpan = 200;
    this.timer = null;
    this.resetCamera();
    const size = /(?:^|[?&])size=(\d+)x(\d+)/.exec(location.search);
    this.fixedSize = size ? [Number(size[1]), Number(size[2])] : null;
    this.resize();
    new ResizeObserver(() => this.resize()).observe($('stage'));
    this.wire();
    this.pending = false;
    this.draws = 0;
  }

  resetCamera() { this.camera = { yaw: 0, pitch: 0, panX: 0, panY: 0, zoom: 1 }; }

  resize() {
    let w, h;
    if (this.fixedSize) [w, h] = this.fixedSize;
    else {
      const r = $('stage').getBoundingClientRect();
      w = Math.max(1, Math.floor(r.width));
      h = Math.max(1, Math.floor(r.height));
    }
    this.canvas.style.width = w + 'px';
    this.canvas.style.height = h + 'px';
    this.renderer.setSize(w, h);
    this.redraw();
  }

  get plant() { return this.shown ? this.shown.frames[this.index] : null; }

  box() {
    if (!this.shown) return emptyBox();
    const plant = this.plant;
    if (!plant.box) plant.box = boxOf(plant.groups);
    return this.shown.box || plant.box;
  }

  redraw() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => { this.pending = false; this.drawNow(); });
  }

  drawNow() {
    this.renderer.draw(this.box(), this.camera);
    this.draws += 1;
  }

  message(text, kind = 'error') {
    const m = $('message');
    m.textContent = text;
    m.className = text ? kind : '';
  }

  async open(source, paths) {
    this.message('Opening ' + paths.map(baseName).join(', ') + ' ...', 'busy');
    let shown;
    try {
      shown = await openPaths(source, paths);
    } catch (e) {
      this.message(e instanceof ReadError ? e.message : `cannot open ${paths.map(baseName).join(', ')}: ${e && e.message ? e.message : e}`);
      return false;
    }
    this.stop();
    this.shown = shown;
    this.index = 0;
    this.plantBox = null;
    const notes = shown.frames.map((f) => f.note).filter(Boolean);
    this.message(notes.length ? notes[0] : '', 'note');
    if (!this.plant.hasTypes && this.mode !== 'skeleton') this.mode = 'skeleton';
    this.resetCamera();
    $('frame').max = String(shown.frames.length - 1);
    $('frame').value = '0';
    $('identity').textContent = '';
    this.showFrame(0);
    return true;
  }

  showFrame(i) {
    if (!this.shown) return;
    const n = this.shown.frames.length;
    this.index = Math.max(0, Math.min(n - 1, i));
    const plant = this.plant;
    const mode = plant.hasTypes ? this.mode : 'skeleton';
    this.renderer.setPlant(plant, mode);
    $('frame').value = String(this.index);
    $('cycle').textContent = `${this.index + 1} / ${n}`;
    $('organs').textContent = String(plant.organCount);
    $('faces').textContent = plant.hasTypes ? String(plant.faces) : '';
    $('file').textContent = baseName(this.shown.names[this.index]);
    for (const m of MODES) $('mode-' + m).checked = m === mode;
    this.redraw();
  }

  setMode(mode) {
    if (this.plant && !this.plant.hasTypes && mode !== 'skeleton') {
      this.message('No *.dsp file detected, only skeleton can be shown!');
      for (const m of MODES) $('mode-' + m).checked = m === this.mode;
      return false;
    }
    this.mode = mode;
    if (this.plant) this.renderer.setPlant(this.plant, mode);
    for (const m of MODES) $('mode-' + m).checked = m === mode;
    this.redraw();
    return true;
  }

  play() {
    if (!this.shown || this.shown.frames.length < 2) return;
    if (this.timer) return this.stop();
    if (this.index === this.shown.frames.length - 1) this.showFrame(0);
    $('play').textContent = 'Pause';
    this.timer = setInterval(() => {
      if (this.index + 1 >= this.shown.frames.length) return this.stop();
      this.showFrame(this.index + 1);
    }, this.timeSpan);
  }

  stop() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    $('play').textContent = 'Play';
  }

  /** Zoom and pan that fit the shown frame into the view at the current turn. */
  fit() {
    if (!this.plant) return;
    const cam = { ...this.camera, panX: 0, panY: 0, zoom: 1 };
    const p = this.renderer.draw(this.box(), cam);
    const lo = [Infinity, Infinity];
    const hi = [-Infinity, -Infinity];
    const m = this.renderer.root.matrix.elements;
    for (const g of this.plant.groups) {
      const q = g.placements;
      for (let k = 0; k < g.count; ++k) {
        for (const t of [0, 1]) {
          const x = q[12 * k + 9] + t * q[12 * k];
          const y = q[12 * k + 10] + t * q[12 * k + 1];
          const z = q[12 * k + 11] + t * q[12 * k + 2];
          const ex = m[0] * x + m[4] * y + m[8] * z + m[12];
          const ey = m[1] * x + m[5] * y + m[9] * z + m[13];
          lo[0] = Math.min(lo[0], ex); hi[0] = Math.max(hi[0], ex);
          lo[1] = Math.min(lo[1], ey); hi[1] = Math.max(hi[1], ey);
        }
      }
    }
    if (!(hi[0] >= lo[0])) return;
    const w = Math.max(hi[0] - lo[0], 1e-6);
    const h = Math.max(hi[1] - lo[1], 1e-6);
    this.camera.zoom = 0.9 * Math.min((p.right - p.left) / w, (p.top - p.bottom) / h);
    this.camera.panX = -(lo[0] + hi[0]) / 2;
    this.camera.panY = -(lo[1] + hi[1]) / 2;
    this.redraw();
  }

  /** The organ under a canvas point: the nearest skeleton segment within a
   * few pixels (or within its drawn width), the one nearest the viewer
   * among equals. */
  pick(px, py) {
    const plant = this.plant;
    if (!plant) return null;
    this.drawNow();
    const r = this.renderer;
    const m = r.root.matrix.elements;
    const P = r.camera.projectionMatrix.elements;
    const W = r.width, H = r.height;
    const toScreen = (x, y, z) => {
      const ex = m[0] * x + m[4] * y + m[8] * z + m[12];
      const ey = m[1] * x + m[5] * y + m[9] * z + m[13];
      const ez = m[2] * x + m[6] * y + m[10] * z + m[14];
      return [((P[0] * ex + P[12]) + 1) * 0.5 * W, (1 - (P[5] * ey + P[13])) * 0.5 * H, ez];
    };
    const unit = Math.abs(P[0]) * 0.5 * W;  // pixels per model unit
    let best = null;
    for (const g of plant.groups) {
      const q = g.placements;
      for (let k = 0; k < g.count; ++k) {
        const o = 12 * k;
        const a = toScreen(q[o + 9], q[o + 10], q[o + 11]);
        const b = toScreen(q[o + 9] + q[o], q[o + 10] + q[o + 1], q[o + 11] + q[o + 2]);
        const dx = b[0] - a[0], dy = b[1] - a[1];
        const len2 = dx * dx + dy * dy;
        let t = len2 > 0 ? ((px - a[0]) * dx + (py - a[1]) * dy) / len2 : 0;
        t = Math.max(0, Math.min(1, t));
        const d = Math.hypot(a[0] + t * dx - px, a[1] + t * dy - py);
        const width = 0.5 * unit * Math.max(Math.hypot(q[o + 3], q[o + 4], q[o + 5]), Math.hypot(q[o + 6], q[o + 7], q[o + 8]));
        const reach = this.mode === 'skeleton' ? 4 : Math.max(4, width);
        if (d > reach) continue;
        const depth = a[2] + t * (b[2] - a[2]);
        const score = d - depth * 1e-6;
        if (!best || d < best.d - 0.5 || (Math.abs(d - best.d) <= 0.5 && depth > best.depth)) best = { d, depth, score, group: g, k };
      }
    }
    if (!best) return null;
    const id = best.group.identity;
    const values = [0, 1, 2, 3, 4].map((c) => id[5 * best.k + c]);
    return { typeId: best.group.typeId, index: best.k, kind: values[0], age: values[1], order: values[2], unit: values[3], bearer: values[4] };
  }

  showIdentity(hit) {
    if (!hit) { $('identity').textContent = ''; return; }
    const bearer = hit.bearer === 0xffffffff ? 'none (stem)' : String(hit.bearer);
    $('identity').textContent = `Organ type ${hit.typeId}, organ ${hit.index + 1}: ` +
      `${KIND_FIELDS[0]} ${hit.kind}, ${KIND_FIELDS[1]} ${hit.age}, ${KIND_FIELDS[2]} ${hit.order}, ` +
      `${KIND_FIELDS[3]} ${hit.unit}, ${KIND_FIELDS[4]} ${bearer}`;
  }

  wire() {
    const input = $('open');
    input.addEventListener('change', () => {
      if (input.files.length) this.open(new FileListSource([...input.files]), [...input.files].map((f) => slashes(f.webkitRelativePath || f.name)));
      input.value = '';
    });
    const folder = $('open-folder');
    folder.addEventListener('change', () => {
      if (folder.files.length) this.open(new FileListSource([...folder.files]), [...folder.files].map((f) => slashes(f.webkitRelativePath || f.name)));
      folder.value = '';
    });
    document.addEventListener('dragover', (e) => { e.preventDefault(); });
    document.addEventListener('drop', async (e) => {
      e.preventDefault();
      const files = await droppedFiles(e.dataTransfer);
      if (files.length) this.open(new FileListSource(files), files.map((f) => slashes(f.webkitRelativePath || f.relativePath || f.name)));
    });
    for (const m of MODES) $('mode-' + m).addEventListener('change', () => this.setMode(m));
    for (const v of ['rotate', 'move', 'zoom']) $('view-' + v).addEventListener('change', () => { this.viewMode = v; });
    $('reset').addEventListener('click', () => {
      this.resetCamera();
      this.viewMode = 'rotate';
      $('view-rotate').checked = true;
      this.redraw();
    });
    $('fit').addEventListener('click', () => this.fit());
    $('play').addEventListener('click', () => this.play());
    $('back').addEventListener('click', () => { this.stop(); this.showFrame(this.index - 1); });
    $('forward').addEventListener('click', () => { this.stop(); this.showFrame(this.index + 1); });
    $('frame').addEventListener('input', () => { this.stop(); this.showFrame(Number($('frame').value)); });
    $('span').addEventListener('change', () => {
      const v = Number($('span').value);
      if (Number.isFinite(v) && v >= 10) this.timeSpan = Math.round(v);
      $('span').value = String(this.timeSpan);
      if (this.timer) { this.stop(); this.play(); }
    });
    this.wireMouse();
  }

  wireMouse() {
    const c = this.canvas;
    let last = null;
    let moved = 0;
    c.addEventListener('contextmenu', (e) => e.preventDefault());
    c.addEventListener('pointerdown', (e) => {
      last = [e.offsetX, e.offsetY, e.button, e.shiftKey];
      moved = 0;
      c.setPointerCapture(e.pointerId);
    });
    c.addEventListener('pointermove', (e) => {
      if (!last) return;
      const dx = e.offsetX - last[0];
      const dy = e.offsetY - last[1];
      if (dx === 0 && dy === 0) return;
      moved += Math.abs(dx) + Math.abs(dy);
      const W = this.renderer.width, H = this.renderer.height;
      const mode = last[2] === 2 || last[3] ? 'move' : this.viewMode;
      const cam = this.camera;
      if (mode === 'rotate') {
        cam.pitch = Math.fround((Math.fround(dy / H) * 180 + cam.pitch) % 360);
        cam.yaw = Math.fround((Math.fround(dx / W) * 180 + cam.yaw) % 360);
      } else if (mode === 'move') {
        const p = this.renderer.lastProjection;
        const perPixel = p ? (p.right - p.left) / W : 1;
        cam.panX += dx * perPixel;
        cam.panY -= dy * perPixel;
      } else if (mode === 'zoom') {
        if (dy > 0) cam.zoom += 0.05;
        else if (dy < 0) cam.zoom = Math.max(0.05, cam.zoom - 0.05);
      }
      last[0] = e.offsetX;
      last[1] = e.offsetY;
      this.redraw();
    });
    c.addEventListener('pointerup', (e) => {
      if (last && moved < 3 && last[2] === 0) this.showIdentity(this.pick(e.offsetX, e.offsetY));
      last = null;
    });
    c.addEventListener('wheel', (e) => {
      e.preventDefault();
      const notches = Math.max(1, Math.round(Math.abs(e.deltaY) / 100));
      const step = 0.05 * notches * Math.sign(e.deltaY);
      this.camera.zoom = Math.max(0.05, this.camera.zoom + step);
      this.redraw();
    }, { passive: false });
  }

  /** Frame time: every draw is waited for by reading a pixel back. */
  benchmark(frames = 20) {
    const gl = this.renderer.renderer.getContext();
    const px = new Uint8Array(4);
    this.drawNow();
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    const t0 = performance.now();
    for (let i = 0; i < frames; ++i) {
      this.camera.yaw = (this.camera.yaw + 1) % 360;
      this.drawNow();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    }
    return (performance.now() - t0) / frames;
  }

  state() {
    const p = this.plant;
    return {
      loaded: !!p, frames: this.shown ? this.shown.frames.length : 0, index: this.index, mode: this.mode,
      organs: p ? p.organCount : 0, faces: p ? p.faces : 0, camera: { ...this.camera },
      message: $('message').textContent, draws: this.draws, playing: !!this.timer,
    };
  }
}

/** Dropped files, with the files inside dropped folders. */
async function droppedFiles(dt) {
  const entries = [...dt.items].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
  if (!entries.length) return [...dt.files];
  const out = [];
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((res, rej) => entry.file(res, rej));
      file.relativePath = prefix + file.name;
      out.push(file);
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((res, rej) => reader.readEntries(res, rej));
        if (!batch.length) break;
        for (const e of batch) await walk(e, prefix + entry.name + '/');
      }
    }
  };
  for (const e of entries) await walk(e, '');
  return out;
}

const viewer = new Viewer();
window.ramulo = {
  viewer,
  state: () => viewer.state(),
  benchmark: (n) => viewer.benchmark(n),
  setCamera: (c) => { Object.assign(viewer.camera, c); viewer.drawNow(); },
  setMode: (m) => { const ok = viewer.setMode(m); viewer.drawNow(); return ok; },
  showFrame: (i) => { viewer.stop(); viewer.showFrame(i); viewer.drawNow(); },
  drawNow: () => viewer.drawNow(),
  openUrls: (paths) => viewer.open(new UrlSource(location.href), paths),
};

const embedded = window.RAMULO_EMBED;
const opened = (async () => {
  if (embedded && embedded.files) {
    await viewer.open(new EmbeddedSource(embedded.files), embedded.open || Object.keys(embedded.files));
  } else {
    const wanted = new URLSearchParams(location.search).getAll('open');
    if (wanted.length) await viewer.open(new UrlSource(location.href), wanted);
  }
  if (embedded && embedded.mode) viewer.setMode(embedded.mode);
  if (embedded && embedded.frame === 'last' && viewer.shown) viewer.showFrame(viewer.shown.frames.length - 1);
  viewer.drawNow();
  document.body.dataset.ready = '1';
})();
window.ramulo.ready = opened;
