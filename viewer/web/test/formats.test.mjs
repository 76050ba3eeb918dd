// The page's readers of the viewer's files, on small files made here: the
// .lig record count and grouping, the .dsp's line rules and mesh paths, the
// .ani's parse states and prefix, the .smb layout, and the refusals.
// Usage: node formats.test.mjs
import { readLig, readDsp, readAni, readSmb, meshPath, dspPathOf, framePrefix, normalPath, byteText, boxOf, ReadError } from '../src/formats.js';
import { checkGlb, mergeByType, readGlb } from '../src/glb.js';
import { check, failed } from './harness.mjs';
import { arrayBuffer, glb, triangle } from './hostile.mjs';

function lig(records, extra = 0) {
  const b = Buffer.alloc(80 + 76 * records.length + extra);
  records.forEach(({ type, m, w = 1, words = [0, 0, 0, 0, 0] }, i) => {
    const at = 80 + 76 * i;
    b.writeInt32LE(type, at);
    [4, 8, 12, 68, 72].forEach((o, k) => b.writeUInt32LE(words[k], at + o));
    for (let r = 0; r < 3; ++r) for (let c = 0; c < 4; ++c) b.writeFloatLE(m[r][c], at + 16 + 16 * r + 4 * c);
    b.writeFloatLE(w, at + 64);
  });
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
}
const unit = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]];
const throws = (f, pattern) => { try { f(); return false; } catch (e) { return e instanceof ReadError && pattern.test(e.message); } };

// .lig: N from the size, groups by first appearance, placements and words.
{
  const p = readLig(lig([7, 2, 7, 5].map((type) => ({ type, m: unit })), 10));
  check(p.organCount === 4 && p.groups.map((g) => `${g.typeId}:${g.count}`).join(' ') === '7:2 2:1 5:1', 'types 7, 2, 7, 5 give groups 7 (2), 2, 5; trailing bytes ignored');
  check(readLig(new ArrayBuffer(155)).organCount === 0 && readLig(new ArrayBuffer(20)).organCount === 0, 'fewer than 156 bytes hold no record');
  const m = [[0, 1, 0, 10], [0, 0, 1, 20], [5, 0, 0, 30]];
  const one = readLig(lig([{ type: 3, m, w: 2, words: [1, 2, 3, 4, 0xffffffff] }])).groups[0];
  check(Array.from(one.placements).join(',') === '0,0,5,2,0,0,0,2,0,10,20,30', 'axis, cross directions times the width, base point');
  check(Array.from(one.identity).join(',') === `1,2,3,4,${0xffffffff}`, 'the five words at 4, 8, 12, 68, 72');
  const box = boxOf([one]);
  check(box.min.join() === '10,20,30' && box.max.join() === '10,20,35', 'the box holds base and tip');
  check(throws(() => readLig(lig([{ type: 1, m: [[NaN, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]] }])), /not a plant/) &&
    throws(() => readLig(lig([{ type: 1, m: [[0, 0, 0, 3e20], [0, 0, 0, 0], [0, 0, 0, 0]] }])), /organ 1 of 1/), 'non-finite or absurd coordinates are refused');
}
// .dsp: comments by the first character, the keyword case-sensitive, extra words ignored.
{
  const t = readDsp('# comment\n organtype 3 1 leaf\\3.smb 0.1 0.8 0.2 trailing words\nORGANTYPE 4 0 x 1 1 1\n # organtype 5 0 x 1 1 1\norgantype -2 0 none 1 0 0\n\n');
  check(t.length === 2 && t[0].typeId === 3 && t[0].hasMesh && t[0].meshName === 'leaf/3.smb' && t[0].colour.join() === '0.1,0.8,0.2' && t[1].typeId === -2 && !t[1].hasMesh,
    'organtype lines only, in order, with their six fields');
  check(throws(() => readDsp('organtype 1 2 x 1 1 1'), /mesh flag/) && throws(() => readDsp('organtype 1 0 x 1 1'), /three colour/), 'a line whose fields do not parse is refused');
  check(meshPath('run/p1/lig/day30.dsp', 'leaf.smb') === 'run/p1/smb/leaf.smb' && meshPath('day30.dsp', 'a/b.smb') === 'smb/a/b.smb', 'meshes in smb/ beside the lig folder');
  check(dspPathOf('lig/cycle_01.lig') === 'lig/cycle_01.dsp', 'the .dsp beside the .lig');
  check(meshPath('lig/day30.dsp', 'leaf.smb') === 'smb/leaf.smb' && framePrefix('lig/growth.ani') === 'lig/' &&
    framePrefix('files/lig/sub/growth.ani') === 'files/lig/' && framePrefix('run/growth.ani') === 'run/',
    'a lig folder at the start of the path is the plant\'s; frames hang from the nearest lig folder above the list');
}
// Paths: one spelling each; names as their bytes.
{
  const cases = [['lig/./a.lig', 'lig/a.lig'], ['lig/sub/../a.lig', 'lig/a.lig'], ['lig//a.lig', 'lig/a.lig'], ['lig/../../a.lig', '../a.lig'],
    ['sub\\..\\a.lig', 'a.lig'], ['http://host/x/../y', 'http://host/x/../y']];
  const wrong = cases.filter(([p, n]) => normalPath(p) !== n);
  check(wrong.length === 0, `normal paths ${wrong.map(([p]) => `${p} -> ${normalPath(p)}`).join(', ')}`);
  const bytes = Uint8Array.from([0x61, 0x80, 0x9f, 0xe9, 0xff]);
  check([...byteText(bytes.buffer)].map((c) => c.charCodeAt(0)).join() === '97,128,159,233,255', 'one character per byte, 0x80 to 0x9f too');
}
// .ani: header, count, names; comments anywhere; first word only.
{
  const a = readAni('# c\n-40 -40 0 40 40 120\n3\nday10.lig extra\n# c\nsub\\day20.lig\n\nday30.lig\n');
  check(a.box.min.join() === '-40,-40,0' && a.box.max.join() === '40,40,120', 'the box: minima, then maxima');
  check(a.frames.join('|') === 'day10.lig|sub/day20.lig||day30.lig', 'names in order; an empty line is an (empty) frame; the count line limits nothing');
  check(readAni('1 2 3 4 5 6\n2\n').frames.length === 0, 'no names, no frames');
  check(throws(() => readAni('1 2 3\n2\nx.lig\n'), /six numbers/) && throws(() => readAni('# only comments\n'), /no box line/), 'a header without six numbers is refused');
}
// .smb: 10-byte corners, normal before position, short files and bad indices refused.
{
  const b = Buffer.alloc(8 + 8 + 30 + 3 * 36);
  b.writeInt32LE(1, 0); b.writeInt32LE(3, 4); b.writeInt32LE(3, 8);
  for (let c = 0; c < 3; ++c) b.writeInt32LE(2 - c, 16 + 10 * c + 4);
  for (let v = 0; v < 3; ++v) for (let f = 0; f < 9; ++f) b.writeFloatLE(10 * v + f, 46 + 36 * v + 4 * f);
  const buf = b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
  const m = readSmb(buf);
  check(m.polygons[0].join() === '2,1,0' && Array.from(m.positions.subarray(3, 6)).join() === '13,14,15' && Array.from(m.normals.subarray(0, 3)).join() === '0,1,2',
    'corners 10 bytes apart; floats 4-6 are the position');
  const empty = Buffer.alloc(8);
  check(readSmb(empty.buffer.slice(0, 8)).polygons.length === 0, 'two zero counts: an empty mesh');
  check(throws(() => readSmb(buf.slice(0, buf.byteLength - 1)), /vertices/), 'a file cut in its vertices is refused');
  b.writeInt32LE(3, 16 + 4);
  check(throws(() => readSmb(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)), /names vertex 3/), 'a corner naming no vertex is refused');
}
// .glb: the JSON checked against the file before the loader builds anything.
{
  const base = triangle();
  check(checkGlb(arrayBuffer(glb(base.json, base.bin))).meshes.length === 1, 'a one-triangle file passes');
  const plant = await readGlb(arrayBuffer(glb(base.json, base.bin)), 't.glb');
  check(plant.organCount === 1 && plant.groups[0].typeId === 3, 'and reads as one organ of type 3');
  const refused = [
    ['an accessor past its view', (j) => { j.accessors[0].count = 4; }, /accessor 0: 4 elements of 12 bytes do not fit in buffer view 0 \(36 bytes\)/],
    ['a view past its buffer', (j) => { j.bufferViews[0].byteLength = 40; }, /buffer view 0 lies outside its buffer/],
    ['a buffer past the binary chunk', (j) => { j.buffers[0].byteLength = 1000; }, /buffer 0 says 1000 bytes, the file's binary chunk holds 36/],
    ['sparse values past their view', (j) => { j.accessors[0].sparse = { count: 3, indices: { bufferView: 0, componentType: 5125 }, values: { bufferView: 0, byteOffset: 4 } }; },
      /accessor 0's sparse values: 3 elements of 12 bytes do not fit/],
    ['an image in an outside file', (j) => { j.images = [{ uri: 'http://127.0.0.1:9/leaf.png' }]; }, /image 0 names an outside file \(http:\/\/127\.0\.0\.1:9\/leaf\.png\)/],
    ['a child named as a top node', (j) => { j.nodes = [{ children: [1] }, { mesh: 0 }]; j.scenes = [{ nodes: [1] }]; }, /scene 0 names 1 as a top node, which it is not/],
    ['two nodes each the parent of the other', (j) => { j.nodes = [{ mesh: 0 }, { children: [2] }, { children: [1] }]; }, /node [12] is its own ancestor/],
    ['no scene', (j) => { delete j.scenes; }, /holds no scene/],
  ];
  for (const [what, change, says] of refused) {
    const { json, bin } = triangle();
    change(json);
    check(throws(() => checkGlb(arrayBuffer(glb(json, bin)), 't.glb'), says), `refused: ${what}`);
  }
  const cut = glb(base.json, base.bin);
  cut.writeUInt32LE(1e6, 12);
  check(throws(() => checkGlb(arrayBuffer(cut), 't.glb'), /a chunk of 1000000 bytes at byte 12 runs past the end of the file/), 'refused: a chunk past the end');
  const group = (typeId, values) => ({ typeId, count: values.length, placements: Float32Array.from(values.flatMap((v) => Array(12).fill(v))), identity: Uint32Array.from(values.flatMap((v) => Array(5).fill(v))) });
  const merged = mergeByType([group(3, [1]), group(2, [2, 3]), group(3, [4, 5]), group(5, [6]), group(3, [7])]);
  check(merged.map((g) => `${g.typeId}:${g.count}`).join(' ') === '3:4 2:2 5:1' &&
    Array.from(merged[0].placements.filter((_, i) => i % 12 === 0)).join() === '1,4,5,7' && Array.from(merged[0].identity.filter((_, i) => i % 5 === 0)).join() === '1,4,5,7',
    'groups merged by type in order of first appearance, organs in file order');
}
process.exit(failed() ? 1 : 0);
