// A glTF binary plant as the viewer's organ groups. The plant's frame is
// that of the scene's one top node (the grower's root turns z up to y up
// and scales to metres); a file with several top nodes is taken as y up.
// Each mesh, or each instance of an instanced mesh, is one organ whose
// placement is its matrix in that frame: local x from base (0) to tip (1).
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { ReadError } from './formats.js';

const KINDS = ['kind', 'age', 'order', 'unit', 'bearer'];

function parseGlb(buffer) {
  return new Promise((resolve, reject) => {
    new GLTFLoader().parse(buffer, '', resolve, reject);
  });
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

function identityOf(object) {
  for (let o = object; o; o = o.parent) if (o.userData && o.userData.identity) return o.userData.identity;
  return null;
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
  const inst = new THREE.Matrix4();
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
    const ident = identityOf(mesh);
    let ids = null;
    if (ident && ident.accessor !== undefined) {
      const attr = await gltf.parser.getDependency('accessor', ident.accessor);
      ids = attr.array;
    }
    for (let k = 0; k < count; ++k) {
      m.multiplyMatrices(frame, mesh.matrixWorld);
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
  // One group per type id, in order of first appearance.
  const merged = [];
  const at = new Map();
  for (const g of groups) {
    const into = at.get(g.typeId);
    if (!into) {
      at.set(g.typeId, g);
      merged.push(g);
      continue;
    }
    const p = new Float32Array(12 * (into.count + g.count));
    p.set(into.placements);
    p.set(g.placements, 12 * into.count);
    const id = new Uint32Array(5 * (into.count + g.count));
    id.set(into.identity);
    id.set(g.identity, 5 * into.count);
    into.placements = p;
    into.identity = id;
    into.count += g.count;
  }
  return { organCount, groups: merged, types, extras: gltf.asset && gltf.asset.extras };
}
