// The page's readers of the viewer's files, on small files made here: the
// .lig record count and grouping, the .dsp's line rules and mesh paths, the
// .ani's parse states and prefix, the .smb layout, and the refusals.
// Usage: node formats.test.mjs
import { readLig, readDsp, readAni, readSmb, meshPath, dspPathOf, boxOf, ReadError } from '../src/formats.js';
import { check, failed } from './harness.mjs';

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
process.exit(failed() ? 1 : 0);
