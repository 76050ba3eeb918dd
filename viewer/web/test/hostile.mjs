// Small files that declare far more than they hold, made on the spot: the
// shapes a page must refuse, or open at the cost of what they really hold.
import { readFileSync } from 'node:fs';

/** A glTF binary file of a JSON object and a binary chunk. */
export function glb(json, bin = Buffer.alloc(0)) {
  const pad = (b, fill) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4, fill)]);
  const text = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const data = pad(bin, 0);
  const chunks = [text, ...(data.length ? [data] : [])];
  const types = [0x4e4f534a, 0x004e4942];
  const size = 12 + chunks.reduce((n, c) => n + 8 + c.length, 0);
  const out = Buffer.alloc(size);
  out.writeUInt32LE(0x46546c67, 0);
  out.writeUInt32LE(2, 4);
  out.writeUInt32LE(size, 8);
  let at = 12;
  chunks.forEach((c, i) => {
    out.writeUInt32LE(c.length, at);
    out.writeUInt32LE(types[i], at + 4);
    c.copy(out, at + 8);
    at += 8 + c.length;
  });
  return out;
}

/** One triangle (positions at byte 0 of the binary chunk, 36 bytes) as
 * mesh 0 with material 0 ("type 3"), and its JSON parts. */
export function triangle() {
  const bin = Buffer.alloc(36);
  [0, 0, 0, 1, 0, 0, 0, 1, 0].forEach((v, i) => bin.writeFloatLE(v, 4 * i));
  return {
    bin,
    json: {
      asset: { version: '2.0' },
      buffers: [{ byteLength: 36 }],
      bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 36 }],
      accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 0] }],
      materials: [{ name: 'type 3', pbrMetallicRoughness: { baseColorFactor: [0.4, 0.3, 0.2, 1] } }],
      meshes: [{ primitives: [{ attributes: { POSITION: 0 }, material: 0 }] }],
      scenes: [{ nodes: [0] }],
      nodes: [{ mesh: 0 }],
    },
  };
}

/** n nodes, each the triangle moved along x, under one top node. */
export function manyNodes(n) {
  const { json, bin } = triangle();
  json.nodes = [{ children: Array.from({ length: n }, (_, i) => i + 1) }];
  for (let i = 0; i < n; ++i) json.nodes.push({ mesh: 0, translation: [i, 0, 0] });
  return glb(json, bin);
}

/** The hostile .glb shapes, by what each is. */
export function hostileGlbs() {
  const out = [];
  {
    // 540 bytes or so whose positions, with no view to hold them, are 4 GiB of zeros.
    const { json, bin } = triangle();
    json.accessors.push({ componentType: 5126, count: Math.ceil(2 ** 32 / 12), type: 'VEC3' });
    json.meshes[0].primitives[0].attributes.POSITION = 1;
    out.push(['a 4 GiB accessor with no data', glb(json, bin), /accessors declare \d+ bytes of data, more than the whole file holds/]);
  }
  {
    // 10^8 instances whose translations are zeros nobody wrote.
    const { json, bin } = triangle();
    json.extensionsUsed = ['EXT_mesh_gpu_instancing'];
    json.accessors.push({ componentType: 5126, count: 1e8, type: 'VEC3' });
    json.nodes[0].extensions = { EXT_mesh_gpu_instancing: { attributes: { TRANSLATION: 1 } } };
    out.push(['10^8 instances with no data', glb(json, bin), /accessors declare \d+ bytes of data, more than the whole file holds/]);
  }
  {
    // 10^4 real translations, shared by 10^4 nodes: 10^8 organs.
    const { json, bin } = triangle();
    const n = 1e4;
    const t = Buffer.alloc(12 * n);
    for (let i = 0; i < n; ++i) t.writeFloatLE(i, 12 * i);
    json.extensionsUsed = ['EXT_mesh_gpu_instancing'];
    json.buffers[0].byteLength = 36 + t.length;
    json.bufferViews.push({ buffer: 0, byteOffset: 36, byteLength: t.length });
    json.accessors.push({ bufferView: 1, componentType: 5126, count: n, type: 'VEC3' });
    json.nodes = [{ children: Array.from({ length: n }, (_, i) => i + 1) }];
    for (let i = 0; i < n; ++i) json.nodes.push({ mesh: 0, extensions: { EXT_mesh_gpu_instancing: { attributes: { TRANSLATION: 1 } } } });
    out.push(['10^4 instances shared by 10^4 nodes', glb(json, Buffer.concat([bin, t])), /places 100000000 organs, more than a file of \d+ bytes can describe/]);
  }
  {
    // Nodes each the child of the other: the loader would follow them forever.
    const { json, bin } = triangle();
    json.nodes = [{ children: [1] }, { mesh: 0, children: [2] }, { children: [1] }];
    out.push(['nodes in a loop', glb(json, bin), /node 1 has more than one parent|node \d is its own ancestor/]);
  }
  {
    // A buffer in a file beside it: the page reads what it is given, nothing more.
    const { json, bin } = triangle();
    json.buffers = [{ byteLength: 36, uri: 'plant.bin' }];
    out.push(['a buffer in an outside file', glb(json, bin), /buffer 0 names an outside file \(plant\.bin\)/]);
  }
  return out;
}

/** An animation list that names one frame count times. */
export function repeatedAni(frame, count) {
  return `# one frame, again and again\n-500 -500 0 500 500 700\n${count}\n` + `${frame}\n`.repeat(count);
}

/** An ArrayBuffer of a file's bytes (or of a Buffer). */
export function arrayBuffer(fileOrBuffer) {
  const b = Buffer.isBuffer(fileOrBuffer) ? fileOrBuffer : readFileSync(fileOrBuffer);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
}
