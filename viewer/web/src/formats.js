// Readers of the viewer's files: symbol meshes (.smb), organ type
// dictionaries (.dsp), plant geometry (.lig) and animation lists (.ani).
// Each takes the file's bytes (or text) and either returns what it holds or
// throws a ReadError that says why, in words fit for the page.

export class ReadError extends Error {}

const LIG_HEADER = 80;
const LIG_RECORD = 76;
// No plant reaches this far from its origin; random bytes read as floats do.
const LARGEST_COORDINATE = 1e12;

/** The folder part of a path, with its trailing slash ('' when none). */
export function folderOf(path) {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at + 1);
}

export function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** Paths written on Windows use backslashes: both separate folders. */
export function slashes(path) {
  return path.replace(/\\/g, '/');
}

/** A relative path with its '.' and 'name/..' steps taken and its empty
 * steps dropped: the one spelling of the file it names, whatever way a
 * list spells it. Steps above the start stay. */
export function normalPath(path) {
  if (/^[a-z][a-z0-9+.-]*:/i.test(path)) return path;  // an address: the URL parser's
  const out = [];
  for (const step of slashes(path).split('/')) {
    if (step === '' || step === '.') continue;
    if (step === '..' && out.length && out[out.length - 1] !== '..') out.pop();
    else out.push(step);
  }
  return out.join('/');
}

/** Text of the viewer's files: one character per byte (ISO 8859-1), so
 * that a name read from a list spells the bytes of the file it names. */
export function byteText(buffer) {
  const bytes = new Uint8Array(buffer);
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return s;
}

/** The folder a plant's files hang from: the one that holds the nearest
 * lig folder above path, else path's own folder. */
function plantRoot(path) {
  const at = ('/' + path).lastIndexOf('/lig/');
  return at >= 0 ? path.slice(0, at) : null;
}

/** Where an animation list's frame names start: its lig folder. */
export function framePrefix(aniPath) {
  const root = plantRoot(aniPath);
  return root === null ? folderOf(aniPath) : root + 'lig/';
}

/** Reads a symbol mesh. A file shorter than its counts announce, or a
 * corner naming no vertex, is refused. */
export function readSmb(buffer, name = 'mesh') {
  const view = new DataView(buffer);
  const size = buffer.byteLength;
  if (size < 8) throw new ReadError(`${name}: ${size} bytes, too short for a mesh`);
  const polygonCount = view.getInt32(0, true);
  const vertexCount = view.getInt32(4, true);
  const polygons = [];
  let at = 8;
  for (let p = 0; p < polygonCount; ++p) {
    if (at + 8 > size) throw new ReadError(`${name}: ends inside polygon ${p + 1} of ${polygonCount}`);
    const k = view.getInt32(at, true);
    at += 8;
    if (k > 0 && at + 10 * k > size) throw new ReadError(`${name}: ends inside the corners of polygon ${p + 1}`);
    const corners = [];
    for (let c = 0; c < k; ++c, at += 10) corners.push(view.getInt32(at + 4, true));
    polygons.push(corners);
  }
  const v = Math.max(vertexCount, 0);
  if (at + 36 * v > size) throw new ReadError(`${name}: ends inside its ${vertexCount} vertices`);
  const normals = new Float32Array(3 * v);
  const positions = new Float32Array(3 * v);
  for (let i = 0; i < v; ++i, at += 36) {
    for (let c = 0; c < 3; ++c) {
      normals[3 * i + c] = view.getFloat32(at + 4 * c, true);
      positions[3 * i + c] = view.getFloat32(at + 12 + 4 * c, true);
    }
  }
  for (let p = 0; p < polygons.length; ++p) {
    for (const index of polygons[p]) {
      if (index < 0 || index >= v) {
        throw new ReadError(`${name}: polygon ${p + 1} names vertex ${index}, the mesh has ${v}`);
      }
    }
  }
  return { polygonCount, vertexCount, polygons, normals, positions };
}

/** Reads an organ type dictionary's text: [{typeId, hasMesh, meshName,
 * colour}] in file order (a repeated id keeps its first entry for lookups). */
export function readDsp(text) {
  const types = [];
  for (const line of text.split('\n')) {
    if (line.startsWith('#')) continue;
    const words = line.trim().split(/\s+/);
    if (words[0] !== 'organtype') continue;
    const [, id, flag, meshName, r, g, b] = words;
    const typeId = Number(id);
    const colour = [Number(r), Number(g), Number(b)];
    if (!Number.isInteger(typeId) || (flag !== '0' && flag !== '1') || meshName === undefined ||
        colour.some((c) => !Number.isFinite(c))) {
      throw new ReadError(`the organ type line "${line.trim()}" does not hold an id, a mesh flag, a mesh name and three colour values`);
    }
    types.push({ typeId, hasMesh: flag === '1', meshName: slashes(meshName), colour });
  }
  return types;
}

/** The mesh file a .dsp names: in the smb folder beside the lig folder
 * that holds the .dsp (or smb/ beside the .dsp when there is none). */
export function meshPath(dspPath, meshName) {
  const root = plantRoot(dspPath);
  return (root === null ? folderOf(dspPath) : root) + 'smb/' + meshName;
}

/** The .dsp beside a .lig: its last four characters replaced. */
export function dspPathOf(ligPath) {
  return ligPath.slice(0, Math.max(ligPath.length - 4, 0)) + '.dsp';
}

/** Reads a plant geometry file into its organ groups, by type id in order
 * of first appearance. Each group holds per organ 12 floats (axis, the two
 * cross directions times the width scale, base point) and the five identity
 * words. A record with a coordinate that is not finite or lies beyond any
 * plant is refused: such a file is not a plant. */
export function readLig(buffer, name = 'plant') {
  const view = new DataView(buffer);
  const size = buffer.byteLength;
  const n = size >= LIG_HEADER ? Math.floor((size - LIG_HEADER) / LIG_RECORD) : 0;
  const counts = new Map();
  for (let i = 0; i < n; ++i) {
    const type = view.getInt32(LIG_HEADER + LIG_RECORD * i, true);
    counts.set(type, (counts.get(type) || 0) + 1);
  }
  const groups = [];
  const byId = new Map();
  for (const [typeId, count] of counts) {
    const group = { typeId, count: 0, placements: new Float32Array(12 * count), identity: new Uint32Array(5 * count) };
    groups.push(group);
    byId.set(typeId, group);
  }
  for (let i = 0; i < n; ++i) {
    const at = LIG_HEADER + LIG_RECORD * i;
    const g = byId.get(view.getInt32(at, true));
    const k = g.count++;
    const m = (row, col) => view.getFloat32(at + 16 + 16 * row + 4 * col, true);
    const w = view.getFloat32(at + 64, true);
    const p = g.placements;
    for (let row = 0; row < 3; ++row) {
      p[12 * k + row] = m(row, 0);
      p[12 * k + 3 + row] = Math.fround(m(row, 1) * w);
      p[12 * k + 6 + row] = Math.fround(m(row, 2) * w);
      p[12 * k + 9 + row] = m(row, 3);
    }
    for (let c = 0; c < 12; ++c) {
      if (!(Math.abs(p[12 * k + c]) <= LARGEST_COORDINATE)) {
        throw new ReadError(`${name}: organ ${i + 1} of ${n} has a coordinate that is not finite or beyond any plant (${p[12 * k + c]}): not a plant geometry file`);
      }
    }
    const id = g.identity;
    id[5 * k] = view.getUint32(at + 4, true);
    id[5 * k + 1] = view.getUint32(at + 8, true);
    id[5 * k + 2] = view.getUint32(at + 12, true);
    id[5 * k + 3] = view.getUint32(at + 68, true);
    id[5 * k + 4] = view.getUint32(at + 72, true);
  }
  return { organCount: n, groups, header: headerText(new Uint8Array(buffer, 0, Math.min(size, LIG_HEADER))) };
}

function headerText(bytes) {
  let s = '';
  for (const b of bytes) {
    if (b === 0) break;
    s += b >= 32 && b < 127 ? String.fromCharCode(b) : '';
  }
  return s.trim();
}

/** Reads an animation list's text: its box (minima, then maxima) and the
 * frame names, relative to the lig folder. A header without six numbers is
 * refused. */
export function readAni(text, name = 'animation') {
  let state = 'header';
  let box = null;
  const frames = [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();  // the last line feed ends a line, it starts none
  for (const raw of lines) {
    const line = raw.replace(/\r$/, '');
    if (line.startsWith('#')) continue;
    if (state === 'header') {
      const v = line.trim().split(/\s+/).slice(0, 6).map(Number);
      if (v.length < 6 || v.some((x) => !Number.isFinite(x))) {
        throw new ReadError(`${name}: the first line must hold the box's six numbers (minimum x y z, maximum x y z)`);
      }
      box = { min: [v[0], v[1], v[2]], max: [v[3], v[4], v[5]] };
      state = 'count';
    } else if (state === 'count') {
      state = 'names';
    } else {
      frames.push(slashes(line.trim().split(/\s+/)[0] || ''));
    }
  }
  if (!box) throw new ReadError(`${name}: holds no box line (six numbers): not an animation list`);
  return { box, frames };
}

/** An empty box: every minimum +1e30, every maximum -1e30. */
export function emptyBox() {
  return { min: [1e30, 1e30, 1e30].map(Math.fround), max: [-1e30, -1e30, -1e30].map(Math.fround) };
}

/** The box of every organ's base point and tip. */
export function boxOf(groups) {
  const box = emptyBox();
  for (const g of groups) {
    const p = g.placements;
    for (let k = 0; k < g.count; ++k) {
      for (let c = 0; c < 3; ++c) {
        const base = p[12 * k + 9 + c];
        const tip = Math.fround(base + p[12 * k + c]);
        box.min[c] = Math.min(box.min[c], base, tip);
        box.max[c] = Math.max(box.max[c], base, tip);
      }
    }
  }
  return box;
}
