// Draws a plant as Ramulo does: an orthographic projection from the box
// (1.5 times its largest extent across the width), the camera turn, the
// -90 degree turn that puts z up, and the three modes: unlit lines per
// organ, unlit outlines of every organ's shape, lit shapes (one light from
// (1, 1, 1) fixed in eye space, ambient 0.4 on top of GL's default 0.2,
// colour as ambient and diffuse). Every organ type is one instanced draw.
import * as THREE from 'three';

const DEG = 0.017453292222222222;  // Ramulo's degree-to-radian factor for the pitch axis
const PRISM_STEP = Math.fround(1.256636);

// The vertex shader places a shape with its organ's columns: axis, the two
// cross directions times the width, base point. Organs and shape are read
// from textures by the vertex's number (one draw per organ type, no
// per-instance attributes: software GL draws instanced calls one instance
// at a time). The normal goes through the cofactor of the organ's matrix
// (the inverse transpose up to a scale), so sheared or flat organs light as
// GL_NORMALIZE lights them.
const VERTEX = `
precision highp float;
precision highp int;
precision highp sampler2D;
uniform sampler2D uOrgans;
uniform sampler2D uShape;
uniform int uVerts;
uniform vec3 uColour;
uniform float uLit;
varying vec3 vColour;
vec4 at(sampler2D t, int i) {
  int w = textureSize(t, 0).x;
  return texelFetch(t, ivec2(i - (i / w) * w, i / w), 0);
}
void main() {
  int organ = gl_VertexID / uVerts;
  int v = gl_VertexID - organ * uVerts;
  vec4 t0 = at(uOrgans, 3 * organ);
  vec4 t1 = at(uOrgans, 3 * organ + 1);
  vec4 t2 = at(uOrgans, 3 * organ + 2);
  vec3 iA = t0.xyz;
  vec3 iB = vec3(t0.w, t1.xy);
  vec3 iC = vec3(t1.zw, t2.x);
  vec3 iD = t2.yzw;
  vec3 position = at(uShape, 2 * v).xyz;
  vec3 p = iD + position.x * iA + position.y * iB + position.z * iC;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(p, 1.0);
  if (uLit > 0.5) {
    vec3 normal = at(uShape, 2 * v + 1).xyz;
    vec3 n = normal.x * cross(iB, iC) + normal.y * cross(iC, iA) + normal.z * cross(iA, iB);
    if (dot(iA, cross(iB, iC)) < 0.0) n = -n;
    n = normalMatrix * n;
    float len = length(n);
    float d = len > 0.0 ? max(dot(n / len, vec3(0.57735026919)), 0.0) : 0.0;
    vColour = clamp(uColour * (0.6 + d), 0.0, 1.0);
  } else {
    vColour = uColour;
  }
}`;
const FRAGMENT = `
varying vec3 vColour;
void main() { gl_FragColor = vec4(vColour, 1.0); }`;

function prismAngles() {
  const angles = [];
  let a = Math.fround(0);
  for (let i = 0; i < 5; ++i) {
    angles.push(a);
    a = Math.fround(a + PRISM_STEP);
  }
  return angles.map((x) => [Math.fround(0.5 * Math.cos(x)), Math.fround(0.5 * Math.sin(x))]);
}

/** The default prism's outline and its lit faces (five side quads). */
function prismShapes() {
  const ring = prismAngles();
  ring.push([0.5, 0]);  // the closing quad ends at angle 0
  const lines = [];
  const pos = [];
  const nor = [];
  for (let i = 0; i < 5; ++i) {
    const [y0, z0] = ring[i];
    const [y1, z1] = ring[i + 1];
    lines.push(0, y0, z0, 1, y0, z0, 0, y0, z0, 0, y1, z1, 1, y0, z0, 1, y1, z1);
    const q = [[0, y0, z0], [1, y0, z0], [1, y1, z1], [0, y1, z1]];
    for (const k of [0, 1, 2, 0, 2, 3]) {
      pos.push(...q[k]);
      nor.push(0, q[k][1], q[k][2]);
    }
  }
  lines.push(0, ring[5][0], ring[5][1], 1, ring[5][0], ring[5][1]);
  return { lines: new Float32Array(lines), positions: new Float32Array(pos), normals: new Float32Array(nor), faces: 5 };
}

/** A symbol mesh's outline (every polygon's edges) and its faces (each
 * convex polygon as a fan of triangles). */
export function meshShapes(mesh) {
  const lines = [];
  const pos = [];
  const nor = [];
  const P = mesh.positions;
  const N = mesh.normals;
  for (const corners of mesh.polygons) {
    if (corners.length < 2) continue;
    for (let c = 0; c < corners.length; ++c) {
      const a = corners[c];
      const b = corners[(c + 1) % corners.length];
      lines.push(P[3 * a], P[3 * a + 1], P[3 * a + 2], P[3 * b], P[3 * b + 1], P[3 * b + 2]);
    }
    for (let c = 1; c + 1 < corners.length; ++c) {
      for (const k of [corners[0], corners[c], corners[c + 1]]) {
        pos.push(P[3 * k], P[3 * k + 1], P[3 * k + 2]);
        nor.push(N[3 * k], N[3 * k + 1], N[3 * k + 2]);
      }
    }
  }
  return { lines: new Float32Array(lines), positions: new Float32Array(pos), normals: new Float32Array(nor), faces: mesh.polygonCount };
}

const TEXTURE_WIDTH = 4096;

/** Floats as an RGBA float texture, TEXTURE_WIDTH texels a row at most. */
function floatTexture(values) {
  const texels = Math.max(1, Math.ceil(values.length / 4));
  const width = Math.min(TEXTURE_WIDTH, texels);
  const height = Math.ceil(texels / width);
  const data = new Float32Array(width * height * 4);
  data.set(values);
  const t = new THREE.DataTexture(data, width, height, THREE.RGBAFormat, THREE.FloatType);
  t.minFilter = THREE.NearestFilter;
  t.magFilter = THREE.NearestFilter;
  t.needsUpdate = true;
  return t;
}

/** A shape's vertices as the shader reads them: position, then normal. */
function shapeTexture(positions, normals) {
  const n = positions.length / 3;
  const v = new Float32Array(8 * n);
  for (let i = 0; i < n; ++i) {
    v.set(positions.subarray(3 * i, 3 * i + 3), 8 * i);
    if (normals) v.set(normals.subarray(3 * i, 3 * i + 3), 8 * i + 4);
  }
  return floatTexture(v);
}

const PRISM = prismShapes();
const SEGMENT = new Float32Array([0, 0, 0, 1, 0, 0]);

/** The projection's ranges, as Ramulo's SetProjection computes them. */
export function projection(box, width, height, zoom) {
  const f = Math.fround;
  const centre = [0, 1, 2].map((c) => f((box.min[c] + box.max[c]) * 0.5));
  let S = 0;
  for (let c = 0; c < 3; ++c) {
    let e = f(f(box.max[c] - centre[c]) - f(box.min[c] - centre[c]));
    if (e < 0.5) e = 1.0;
    S = Math.max(S, f(1.5 * e));
  }
  const half = (S * (1 / zoom)) * 0.5;
  const halfH = (S * height * 0.5) / (width * zoom);
  return { centre, S, left: -half, right: half, bottom: -halfH, top: halfH };
}

/** The model-view matrix of Ramulo's paint: pan, yaw, pitch about the
 * turned screen axis, -90 degrees about x, minus the centre. */
export function modelView(camera, centre) {
  const m = new THREE.Matrix4().makeTranslation(camera.panX, camera.panY, 0);
  m.multiply(new THREE.Matrix4().makeRotationY(camera.yaw * Math.PI / 180));
  const a = camera.yaw * DEG;
  const axis = new THREE.Vector3(Math.fround(Math.cos(a)), 0, Math.fround(Math.sin(a))).normalize();
  m.multiply(new THREE.Matrix4().makeRotationAxis(axis, camera.pitch * Math.PI / 180));
  m.multiply(new THREE.Matrix4().makeRotationX(-Math.PI / 2));
  m.multiply(new THREE.Matrix4().makeTranslation(-centre[0], -centre[1], -centre[2]));
  return m;
}

export class PlantRenderer {
  constructor(canvas) {
    THREE.ColorManagement.enabled = false;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
    this.renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    this.renderer.setPixelRatio(1);
    this.renderer.setClearColor(0x000000, 1);
    this.scene = new THREE.Scene();
    this.root = new THREE.Group();
    this.root.matrixAutoUpdate = false;
    this.scene.add(this.root);
    this.camera = new THREE.OrthographicCamera(-1, 1, 1, -1, -1000, 1000);
    this.objects = [];
    this.shapes = new Map();
    this.plant = null;
  }

  setSize(width, height) {
    this.width = width;
    this.height = height;
    this.renderer.setSize(width, height, false);
  }

  /** plant: {groups: [{typeId, count, placements}], types: Map id ->
   * {colour, mesh|null, shapes}, hasTypes}. */
  setPlant(plant, mode) {
    if (plant && plant === this.plant && mode === this.mode) return;  // a frame shown again: its draws stand
    for (const o of this.objects) {
      this.root.remove(o);
      o.geometry.dispose();
      for (const t of o.material.textures || []) t.dispose();
      o.material.dispose();
    }
    this.objects = [];
    this.plant = plant;
    this.mode = mode;
    if (!plant) return;
    for (const g of plant.groups) {
      if (g.count === 0) continue;
      const type = plant.types.get(g.typeId);
      const colour = plant.hasTypes && type ? type.colour : [1, 1, 1];
      let shape;
      if (mode === 'skeleton') shape = { lines: SEGMENT };
      else shape = type && type.shapes ? type.shapes : PRISM;
      const lines = mode !== 'mesh';
      const positions = lines ? shape.lines : shape.positions;
      const verts = positions.length / 3;
      if (verts === 0) continue;
      const geometry = new THREE.BufferGeometry();
      geometry.setDrawRange(0, verts * g.count);
      const organs = floatTexture(g.placements.subarray(0, 12 * g.count));
      const shapeTex = shapeTexture(positions, lines ? null : shape.normals);
      const material = new THREE.ShaderMaterial({
        vertexShader: VERTEX,
        fragmentShader: FRAGMENT,
        uniforms: {
          uOrgans: { value: organs }, uShape: { value: shapeTex }, uVerts: { value: verts },
          uColour: { value: new THREE.Vector3(...colour) }, uLit: { value: mode === 'mesh' ? 1 : 0 },
        },
        side: THREE.DoubleSide,
      });
      material.textures = [organs, shapeTex];
      const object = lines ? new THREE.LineSegments(geometry, material) : new THREE.Mesh(geometry, material);
      object.frustumCulled = false;
      this.root.add(object);
      this.objects.push(object);
    }
  }

  /** Draws one frame with the box that frames it and the camera. */
  draw(box, camera) {
    const p = projection(box, this.width, this.height, camera.zoom);
    const c = this.camera;
    c.left = p.left;
    c.right = p.right;
    c.top = p.top;
    c.bottom = p.bottom;
    c.updateProjectionMatrix();
    this.root.matrix.copy(modelView(camera, p.centre));
    this.root.matrixWorldNeedsUpdate = true;
    this.renderer.render(this.scene, this.camera);
    this.lastProjection = p;
    return p;
  }

  /** Where a point of the plant's frame lands, in canvas pixels (y down),
   * with its depth towards the viewer. */
  project(point) {
    const v = new THREE.Vector3(...point).applyMatrix4(this.root.matrix);
    const depth = v.z;
    v.applyMatrix4(this.camera.projectionMatrix);
    return [(v.x + 1) * 0.5 * this.width, (1 - v.y) * 0.5 * this.height, depth];
  }
}
