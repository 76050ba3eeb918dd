// A glTF binary plant as the viewer's organ groups. The plant's frame is
// that of the scene's one top node (the grower's root turns z up to y up
// and scales to metres); a file with several top nodes is taken as y up.
// Each mesh, or each instance of an instanced mesh, is one organ whose
// placement is its matrix in that frame: local x from base (0) to tip (1).
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { ReadError } from './formats.js';

const KINDS = ['kind', 'age', 'order', 'unit', 'bearer'];

const COMPONENT_BYTES = { 5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4 };
const COMPONENTS = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT2: 4, MAT3: 9, MAT4: 16 };
// The least a file spends on an organ it places (a node's few words of
// JSON, an instance's translation): more organs than that are repeats of
// a few, not a plant, and would cost what the loader builds for each.
const BYTES_PER_ORGAN = 8;

function parseGlb(buffer) {
  const loader = new GLTFLoader();
  // Colours only: no texture is fetched or decoded. First among the
  // plug-ins, so that no image format's own loads the image.
  loader.pluginCallbacks.unshift(() => ({ name: 'ramulo_colours_only', loadTexture: () => Promise.resolve(null) }));
  return new Promise((resolve, reject) => {
    loader.parse(buffer, '', resolve, reject);
  });
}

const whole = (n) => Number.isSafeInteger(n) && n >= 0;

/** Checks a glTF binary file's JSON against the file before anything is
 * built from it: chunks, buffers, views and accessors within the bytes
 * that hold them, the accessors together no larger than the file, no
 * outside file named, nodes a forest, no more organs than the file can
 * place. Returns the JSON; throws a ReadError that says what does not fit. */
export function checkGlb(buffer, name = 'plant.glb') {
  const size = buffer.byteLength;
  const view = new DataView(buffer);
  const fail = (why) => { throw new ReadError(`${name}: ${why}`); };
  let json = null;
  let bin = 0;
  for (let at = 12, chunk = 0; at + 8 <= size; ++chunk) {
    const length = view.getUint32(at, true);
    const type = view.getUint32(at + 4, true);
    if (at + 8 + length > size) fail(`a chunk of ${length} bytes at byte ${at} runs past the end of the file (${size} bytes)`);
    if (chunk === 0) {
      if (type !== 0x4e4f534a) fail('its first chunk is not JSON');
      try {
        json = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, at + 8, length)));
      } catch (e) {
        fail(`its JSON does not parse (${e.message})`);
      }
    } else if (chunk === 1 && type === 0x004e4942) {
      bin = length;
    }
    at += 8 + length;
  }
  if (!json || typeof json !== 'object') fail('holds no JSON chunk');
  const list = (key) => {
    const v = json[key];
    if (v === undefined) return [];
    if (!Array.isArray(v)) fail(`its "${key}" is not a list`);
    return v;
  };
  const outside = (what, uri) => fail(`${what} names an outside file (${String(uri).slice(0, 80)}): the viewer reads what the file holds, nothing else`);
  const buffers = list('buffers');
  buffers.forEach((b, i) => {
    if (!b || !whole(b.byteLength)) fail(`buffer ${i} has no byte length`);
    if (b.uri === undefined) {
      if (i !== 0 || b.byteLength > bin) fail(`buffer ${i} says ${b.byteLength} bytes, the file's binary chunk holds ${i === 0 ? bin : 0}`);
    } else if (typeof b.uri !== 'string' || !b.uri.startsWith('data:')) {
      outside(`buffer ${i}`, b.uri);
    } else if (b.byteLength > b.uri.length) {
      fail(`buffer ${i} says ${b.byteLength} bytes, its data holds fewer`);
    }
  });
  list('images').forEach((im, i) => {
    if (im && im.uri !== undefined && !(typeof im.uri === 'string' && im.uri.startsWith('data:'))) outside(`image ${i}`, im.uri);
  });
  const views = list('bufferViews');
  views.forEach((v, i) => {
    const offset = v && v.byteOffset !== undefined ? v.byteOffset : 0;
    const b = v && buffers[v.buffer];
    if (!b || !whole(offset) || !whole(v.byteLength) || offset + v.byteLength > b.byteLength) fail(`buffer view ${i} lies outside its buffer`);
  });
  // Each accessor within its view; all of them, each element counted
  // once, within the file (one without a view is zeros the loader makes).
  const fits = (index, offset, count, bytes, what) => {
    const v = views[index];
    if (!v) fail(`${what} names no buffer view`);
    const stride = v.byteStride || bytes;
    if (!whole(offset) || (count > 0 && offset + stride * (count - 1) + bytes > v.byteLength)) {
      fail(`${what}: ${count} elements of ${bytes} bytes do not fit in buffer view ${index} (${v.byteLength} bytes)`);
    }
  };
  const accessors = list('accessors');
  let declared = 0;
  accessors.forEach((a, i) => {
    const bytes = a ? COMPONENTS[a.type] * COMPONENT_BYTES[a.componentType] : NaN;
    if (!(bytes > 0) || !whole(a.count)) fail(`accessor ${i} has no valid type, component type and count`);
    declared += a.count * bytes;
    if (a.bufferView !== undefined) fits(a.bufferView, a.byteOffset || 0, a.count, bytes, `accessor ${i}`);
    const sparse = a.sparse;
    if (sparse) {
      const indexBytes = sparse.indices && COMPONENT_BYTES[sparse.indices.componentType];
      if (!whole(sparse.count) || sparse.count > a.count || !indexBytes || !sparse.values) fail(`accessor ${i}: its sparse part is malformed`);
      fits(sparse.indices.bufferView, sparse.indices.byteOffset || 0, sparse.count, indexBytes, `accessor ${i}'s sparse indices`);
      fits(sparse.values.bufferView, sparse.values.byteOffset || 0, sparse.count, bytes, `accessor ${i}'s sparse values`);
    }
  });
  if (declared > size) fail(`its accessors declare ${declared} bytes of data, more than the whole file holds (${size} bytes): not a plant`);
  // Nodes: one parent at most, none its own ancestor; depth from the top.
  const nodes = list('nodes');
  const parent = new Int32Array(nodes.length).fill(-1);
  nodes.forEach((n, i) => {
    for (const c of (n && n.children) || []) {
      if (!Number.isInteger(c) || c < 0 || c >= nodes.length) fail(`node ${i} has a child ${c} that is no node`);
      if (parent[c] >= 0) fail(`node ${c} has more than one parent`);
      parent[c] = i;
    }
  });
  const depth = new Int32Array(nodes.length).fill(-1);
  for (let i = 0; i < nodes.length; ++i) {
    const path = [];
    let k = i;
    while (k >= 0 && depth[k] === -1) {
      depth[k] = -2;  // on the path walked now
      path.push(k);
      k = parent[k];
      if (k >= 0 && depth[k] === -2) fail(`node ${k} is its own ancestor`);
    }
    let d = k >= 0 ? depth[k] + 1 : 0;
    for (let p = path.length - 1; p >= 0; --p) depth[path[p]] = d++;
  }
  // Organs: a node's primitives times its instances, summed up its tree
  // (deepest first) and over every scene's roots: the loader builds them all.
  const meshes = list('meshes');
  const organs = new Float64Array(nodes.length);
  const deepestFirst = [...nodes.keys()].sort((a, b) => depth[b] - depth[a]);
  for (const i of deepestFirst) {
    const n = nodes[i];
    if (n && n.mesh !== undefined) {
      const mesh = meshes[n.mesh];
      if (!mesh || !Array.isArray(mesh.primitives)) fail(`node ${i} names no mesh`);
      let instances = 1;
      const instancing = n.extensions && n.extensions.EXT_mesh_gpu_instancing;
      if (instancing) {
        const counts = Object.values(instancing.attributes || {}).map((a) => (accessors[a] ? accessors[a].count : -1));
        if (!counts.length || counts.some((c) => c < 0 || c !== counts[0])) fail(`node ${i}: its instances' attributes are missing or differ in count`);
        instances = counts[0];
      }
      organs[i] += mesh.primitives.length * instances;
    }
    if (parent[i] >= 0) organs[parent[i]] += organs[i];
  }
  const scenes = list('scenes');
  if (!scenes.length) fail('holds no scene');
  let placed = 0;
  scenes.forEach((scene, s) => {
    for (const r of (scene && scene.nodes) || []) {
      if (!Number.isInteger(r) || r < 0 || r >= nodes.length || parent[r] >= 0) fail(`scene ${s} names ${r} as a top node, which it is not`);
      placed += organs[r];
    }
  });
  if (placed > size / BYTES_PER_ORGAN) fail(`it places ${placed} organs, more than a file of ${size} bytes can describe: not a plant`);
  return json;
}

/** The triangles of a mesh's geometry, not indexed. */
function trianglesOf(geometry) {
  const g = geometry.index ? geometry.toNonIndexed() : geometry;
  const pos = g.getAttribute('position');
  const nor = g.getAttribute('normal');
  const n = pos.count;
  const positions = new Float32Array(3 * n);
  const normals = new Float32Array(3 * n);
  for (let i = 0; i < n; ++i) {
    positions.set([pos.getX(i), pos.getY(i), pos.getZ(i)], 3 * i);
    if (nor) normals.set([nor.getX(i), nor.getY(i), nor.getZ(i)], 3 * i);
  }
  const lines = [];
  for (let t = 0; t + 2 < n; t += 3) {
    for (const [a, b] of [[t, t + 1], [t + 1, t + 2], [t + 2, t]]) {
      lines.push(...positions.subarray(3 * a, 3 * a + 3), ...positions.subarray(3 * b, 3 * b + 3));
    }
  }
  return { positions, normals, lines: new Float32Array(lines), faces: Math.floor(n / 3) };
}

function placementInto(matrix, out, k) {
  const e = matrix.elements;  // column-major
  for (let row = 0; row < 3; ++row) {
    out[12 * k + row] = e[row];
    out[12 * k + 3 + row] = e[4 + row];
    out[12 * k + 6 + row] = e[8 + row];
    out[12 * k + 9 + row] = e[12 + row];
  }
}

/** The identity an object or its nearest ancestor carries; found
 * remembers each answer, so that a deep tree costs one walk. */
function identityOf(object, found) {
  if (!object) return null;
  if (found.has(object)) return found.get(object);
  const id = (object.userData && object.userData.identity) || identityOf(object.parent, found);
  found.set(object, id);
  return id;
}

/** Reads a .glb into {organCount, groups, types}. */
export async function readGlb(buffer, name = 'plant.glb') {
  const bytes = new DataView(buffer);
  if (buffer.byteLength < 12 || bytes.getUint32(0, true) !== 0x46546c67) {
    throw new ReadError(`${name}: not a glTF binary file (no glTF header)`);
  }
  const declared = bytes.getUint32(8, true);
  if (declared > buffer.byteLength) {
    throw new ReadError(`${name}: cut short: the file says ${declared} bytes and holds ${buffer.byteLength}`);
  }
  checkGlb(buffer, name);
  let gltf;
  try {
    gltf = await parseGlb(buffer);
  } catch (e) {
    throw new ReadError(`${name}: cannot be read as glTF: ${e && e.message ? e.message : e}`);
  }
  const scene = gltf.scene;
  scene.updateMatrixWorld(true);
  const frame = new THREE.Matrix4();
  if (scene.children.length === 1) frame.copy(scene.children[0].matrixWorld).invert();
  else frame.makeRotationX(Math.PI / 2);
  const meshes = [];
  scene.traverse((o) => { if (o.isMesh) meshes.push(o); });
  const groups = [];
  const types = new Map();
  const byMaterial = new Map();
  let organCount = 0;
  const m = new THREE.Matrix4();
  const placed = new THREE.Matrix4();
  const inst = new THREE.Matrix4();
  const found = new Map();
  for (const mesh of meshes) {
    const material = Array.isArray(mesh.material) ? mesh.material[0] : mesh.material;
    let typeId = byMaterial.get(material);
    if (typeId === undefined) {
      const named = /(-?\d+)\s*$/.exec(material.name || mesh.name || '');
      typeId = named ? Number(named[1]) : 1000 + byMaterial.size;
      while (types.has(typeId) && types.get(typeId).material !== material) typeId += 1000;
      byMaterial.set(material, typeId);
      const c = material.color || new THREE.Color(1, 1, 1);
      types.set(typeId, { typeId, material, colour: [c.r, c.g, c.b], shapes: trianglesOf(mesh.geometry) });
    }
    const count = mesh.isInstancedMesh ? mesh.count : 1;
    const group = { typeId, count, placements: new Float32Array(12 * count), identity: new Uint32Array(5 * count) };
    const ident = identityOf(mesh, found);
    let ids = null;
    if (ident && ident.accessor !== undefined) {
      const attr = await gltf.parser.getDependency('accessor', ident.accessor);
      ids = attr.array;
    }
    placed.multiplyMatrices(frame, mesh.matrixWorld);
    for (let k = 0; k < count; ++k) {
      m.copy(placed);
      if (mesh.isInstancedMesh) {
        mesh.getMatrixAt(k, inst);
        m.multiply(inst);
      }
      placementInto(m, group.placements, k);
      if (ids && ids.length >= 5 * (k + 1)) {
        for (let c = 0; c < 5; ++c) group.identity[5 * k + c] = ids[5 * k + c];
      } else if (ident) {
        KINDS.forEach((key, c) => { group.identity[5 * k + c] = Number(ident[key]) >>> 0; });
      }
    }
    organCount += count;
    groups.push(group);
  }
  return { organCount, groups: mergeByType(groups), types, extras: gltf.asset && gltf.asset.extras };
}

/** One group per type id, in order of first appearance: each type's
 * groups copied once into arrays of their summed size. */
export function mergeByType(groups) {
  const byType = new Map();
  for (const g of groups) {
    if (!byType.has(g.typeId)) byType.set(g.typeId, []);
    byType.get(g.typeId).push(g);
  }
  const merged = [];
  for (const [typeId, parts] of byType) {
    if (parts.length === 1) {
      merged.push(parts[0]);
      continue;
    }
    const count = parts.reduce((n, g) => n + g.count, 0);
    const into = { typeId, count, placements: new Float32Array(12 * count), identity: new Uint32Array(5 * count) };
    let k = 0;
    for (const g of parts) {
      into.placements.set(g.placements.subarray(0, 12 * g.count), 12 * k);
      into.identity.set(g.identity.subarray(0, 5 * g.count), 5 * k);
      k += g.count;
    }
    merged.push(into);
  }
  return merged;
}
