// Ramulo's web viewer: opens a .glb (or several, one per cycle), a plant
// (.lig with its .dsp and smb/ meshes) or a growth animation (.ani with its
// frames), chosen, dropped, embedded in the page or named in its address
// (?open=PATH, relative to the page), and draws it in Ramulo's three modes.
import { ReadError, readAni, readDsp, readLig, readSmb, meshPath, dspPathOf, framePrefix, normalPath, byteText, baseName, slashes, boxOf, emptyBox } from './formats.js';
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
    // Each step of a relative path percent-encoded: a '#', '?' or '%' in a
    // name is part of the name.
    const url = /^[a-z][a-z0-9+.-]*:/i.test(path) ? path : path.split('/').map(encodeURIComponent).join('/');
    try {
      const r = await fetch(new URL(url, this.base));
      return r.ok ? r.arrayBuffer() : null;
    } catch {
      return null;
    }
  }
}

// ---- opening ------------------------------------------------------------------

// Frames of an animation kept read at once; the others are read again
// from their bytes when shown.
const FRAMES_KEPT = 8;

/** The bytes of the files an opening needs, fetched once each by the
 * path that names them: a name repeated in a list costs one read. */
class Files {
  constructor(source) {
    this.source = source;
    this.bytes = new Map();
  }
  async fetch(path) {
    if (!this.bytes.has(path)) this.bytes.set(path, await this.source.get(path));
    return this.bytes.get(path);
  }
  /** Bytes already fetched (null for a file that is not there). */
  get(path) { return this.bytes.get(path) || null; }
}

/** Fetches a plant geometry file with its organ types and the meshes they
 * name; false when the file itself is not there. A .dsp that does not
 * read is left to readPlant to report. */
async function fetchPlant(files, path) {
  if (!(await files.fetch(path))) return false;
  const dspPath = dspPathOf(path);
  const dsp = await files.fetch(dspPath);
  let types = [];
  try {
    if (dsp) types = readDsp(byteText(dsp));
  } catch (e) {
    if (!(e instanceof ReadError)) throw e;
  }
  for (const t of types) if (t.hasMesh) await files.fetch(normalPath(meshPath(dspPath, t.meshName)));
  return true;
}

/** Reads a fetched plant geometry file with its organ types. meshes keeps
 * each mesh read, by path, for the frames that share it. */
function readPlant(files, path, meshes = new Map()) {
  const bytes = files.get(path);
  if (!bytes) throw new ReadError(`${path}: no such file`);
  const lig = readLig(bytes, path);
  const plant = { ...lig, types: new Map(), hasTypes: false, note: '' };
  const dspPath = dspPathOf(path);
  const dspBytes = files.get(dspPath);
  if (!dspBytes) {
    plant.note = `No *.dsp file detected, only skeleton can be shown! (${baseName(dspPath)})`;
  } else {
    try {
      const types = new Map();
      for (const t of readDsp(byteText(dspBytes))) {
        if (types.has(t.typeId)) continue;
        if (t.hasMesh) {
          const mp = normalPath(meshPath(dspPath, t.meshName));
          if (!meshes.has(mp)) {
            const mb = files.get(mp);
            if (!mb) throw new ReadError(`the mesh ${mp} is missing`);
            const mesh = readSmb(mb, mp);
            meshes.set(mp, { mesh, shapes: meshShapes(mesh) });
          }
          Object.assign(t, meshes.get(mp));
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

/** An animation list with its frames fetched, each file once however
 * often the list names it; frames are read when shown (frame(i)), and a
 * frame named again is the one read before. */
async function openAnimation(source, path) {
  const files = new Files(source);
  const bytes = await files.fetch(path);
  if (!bytes) throw new ReadError(`${path}: no such file`);
  const ani = readAni(byteText(bytes), path);
  const prefix = framePrefix(path);
  const blank = (f) => f === '' || f.endsWith('/');
  const names = ani.frames.map((f) => normalPath(prefix + f));
  const missing = [];
  for (const n of new Set(names.filter((n, i) => !blank(ani.frames[i])))) if (!(await fetchPlant(files, n))) missing.push(n);
  if (ani.frames.some(blank)) missing.push('(an empty frame line)');
  if (missing.length) {
    throw new ReadError(`${path} names ${missing.length} frame file${missing.length > 1 ? 's' : ''} that cannot be found: ${missing.slice(0, 5).map(baseName).join(', ')}${missing.length > 5 ? ', ...' : ''}`);
  }
  const meshes = new Map();
  const kept = new Map();  // by name, the frame shown last at the end
  const frame = (i) => {
    const n = names[i];
    let plant = kept.get(n);
    if (plant) kept.delete(n);
    else plant = readPlant(files, n, meshes);
    kept.set(n, plant);
    if (kept.size > FRAMES_KEPT) kept.delete(kept.keys().next().value);
    return plant;
  };
  return { count: names.length, frame, names, box: { min: ani.box.min.map(Math.fround), max: ani.box.max.map(Math.fround) } };
}

/** What a set of paths opens: an animation list, else .glb files (one per
 * cycle, in name order, at one box), else one plant. Each holds count
 * frames, read by frame(i) (which throws a ReadError for one that does
 * not read). */
async function openPaths(source, paths) {
  const lower = (p) => p.toLowerCase();
  const ani = paths.find((p) => lower(p).endsWith('.ani'));
  if (ani) return { kind: 'animation', ...(await openAnimation(source, ani)) };
  const glbs = paths.filter((p) => lower(p).endsWith('.glb')).sort();
  if (glbs.length) {
    const frames = [];
    for (const p of glbs) frames.push(await openGlb(source, p));
    const box = frames.length === 1 ? null : boxOf(frames.flatMap((f) => f.groups));
    return { kind: frames.length === 1 ? 'plant' : 'animation', count: frames.length, frame: (i) => frames[i], names: glbs, box };
  }
  const lig = paths.find((p) => lower(p).endsWith('.lig'));
  if (lig) {
    const files = new Files(source);
    await fetchPlant(files, lig);
    let plant = null;
    return { kind: 'plant', count: 1, frame: () => plant || (plant = readPlant(files, lig)), names: [lig], box: null };
  }
  throw new ReadError(`nothing to open among ${paths.map(baseName).join(', ') || 'no files'}: choose an .ani (with its .lig, .dsp and smb/ files), a .lig or a .glb`);
}

// ---- the viewer -------------------------------------------------------------

const MODES = ['skeleton', 'wireframe', 'mesh'];
const KIND_FIELDS = ['kind', 'physiological age', 'order', 'unit', 'bearer'];

class Viewer {
  constructor() {
    this.canvas = $('view');
    this.renderer = new PlantRenderer(this.canvas);
    this.shown = null;      // {kind, count, frame(i), names, box}
    this.index = 0;
    this.current = null;    // the frame shown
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

  get plant() { return this.current; }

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

  /** Opens paths at their first frame, or at their last (at: 'last'). */
  async open(source, paths, at = 'first') {
    this.message('Opening ' + paths.map(baseName).join(', ') + ' ...', 'busy');
    let shown, index, first;
    try {
      shown = await openPaths(source, paths);
      index = at === 'last' ? shown.count - 1 : 0;
      first = shown.frame(index);
    } catch (e) {
      this.message(e instanceof ReadError ? e.message : `cannot open ${paths.map(baseName).join(', ')}: ${e && e.message ? e.message : e}`);
      return false;
    }
    this.stop();
    this.shown = shown;
    this.index = index;
    this.current = first;
    this.message(first.note, 'note');
    if (!first.hasTypes && this.mode !== 'skeleton') this.mode = 'skeleton';
    this.resetCamera();
    $('frame').max = String(shown.count - 1);
    $('identity').textContent = '';
    this.showFrame(index);
    return true;
  }

  /** Shows frame i; one that does not read stops playback, says why and
   * leaves the frame shown before. */
  showFrame(i) {
    if (!this.shown) return false;
    const n = this.shown.count;
    const k = Math.max(0, Math.min(n - 1, i));
    let plant;
    try {
      plant = this.shown.frame(k);
    } catch (e) {
      if (!(e instanceof ReadError)) throw e;
      this.stop();
      this.message(`cycle ${k + 1}: ${e.message}`);
      $('frame').value = String(this.index);
      return false;
    }
    this.index = k;
    this.current = plant;
    const mode = plant.hasTypes ? this.mode : 'skeleton';
    this.renderer.setPlant(plant, mode);
    $('frame').value = String(this.index);
    $('cycle').textContent = `${this.index + 1} / ${n}`;
    $('organs').textContent = String(plant.organCount);
    $('faces').textContent = plant.hasTypes ? String(plant.faces) : '';
    $('file').textContent = baseName(this.shown.names[this.index]);
    for (const m of MODES) $('mode-' + m).checked = m === mode;
    this.redraw();
    return true;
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
    if (!this.shown || this.shown.count < 2) return;
    if (this.timer) return this.stop();
    if (this.index === this.shown.count - 1) this.showFrame(0);
    $('play').textContent = 'Pause';
    this.timer = setInterval(() => {
      if (this.index + 1 >= this.shown.count) return this.stop();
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
      loaded: !!p, frames: this.shown ? this.shown.count : 0, index: this.index, mode: this.mode,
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
    await viewer.open(new EmbeddedSource(embedded.files), embedded.open || Object.keys(embedded.files), embedded.frame);
  } else {
    const wanted = new URLSearchParams(location.search).getAll('open');
    if (wanted.length) await viewer.open(new UrlSource(location.href), wanted);
  }
  if (embedded && embedded.mode) viewer.setMode(embedded.mode);
  viewer.drawNow();
  document.body.dataset.ready = '1';
})();
window.ramulo.ready = opened;
