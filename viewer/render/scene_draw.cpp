// The projection and the three drawing modes of the scene.
#include <cmath>

#include "render/gl_api.h"
#include "scene/plant_scene.h"

namespace {

/// The prism's angle step [radians]: this constant, not 2 pi / 5.
constexpr double kPrismStep = 1.256636;
/// The smallest zoom the mouse steps through, used in place of a zoom that
/// leaves no finite projection (exactly zero, or too small to divide by).
constexpr double kSmallestZoom = 0.05;

const GLfloat kWhite[3] = {1.0f, 1.0f, 1.0f};

/// Turns the plant's z axis up and puts the box's centre at the origin.
void CommonStart(const float centre[3]) {
  glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
  glTranslatef(-centre[0], -centre[1], -centre[2]);
}

void Colour(const GLfloat rgb[3]) { glColor3f(rgb[0], rgb[1], rgb[2]); }

/// The organ transform of record r into the matrix buffer m, whose elements
/// 3, 7, 11 and 15 are already set.
void FillOrganMatrix(const OrganRecord& r, GLfloat m[16]) {
  const float w = r.widthScale;
  m[0] = r.M[0][0];
  m[1] = r.M[1][0];
  m[2] = r.M[2][0];
  m[4] = r.M[0][1] * w;
  m[5] = r.M[1][1] * w;
  m[6] = r.M[2][1] * w;
  m[8] = r.M[0][2] * w;
  m[9] = r.M[1][2] * w;
  m[10] = r.M[2][2] * w;
  m[12] = r.M[0][3];
  m[13] = r.M[1][3];
  m[14] = r.M[2][3];
}

/// The prism's point on the circle of radius 0.5 at angle a, rounded to floats.
void PrismPoint(float a, float* y, float* z) {
  *y = static_cast<float>(0.5 * std::cos(static_cast<double>(a)));
  *z = static_cast<float>(0.5 * std::sin(static_cast<double>(a)));
}

/// The prism's four side quads as one strip; with normals, each vertex gets
/// its radial normal. Returns the last angle used.
float PrismStrip(bool withNormals) {
  float a = 0.0f;
  glBegin(GL_QUAD_STRIP);
  for (int i = 0; i < 5; ++i) {
    float y = 0.0f;
    float z = 0.0f;
    PrismPoint(a, &y, &z);
    if (withNormals) glNormal3f(0.0f, y, z);
    glVertex3f(0.0f, y, z);
    if (withNormals) glNormal3f(0.0f, y, z);
    glVertex3f(1.0f, y, z);
    a = static_cast<float>(static_cast<double>(a) + kPrismStep);
  }
  glEnd();
  return static_cast<float>(static_cast<double>(a) - kPrismStep);
}

/// The fifth side, between the last angle and angle 0, always with normals.
void PrismClosingQuad(float lastAngle) {
  float y = 0.0f;
  float z = 0.0f;
  PrismPoint(lastAngle, &y, &z);
  glBegin(GL_QUADS);
  glNormal3f(0.0f, y, z);
  glVertex3f(0.0f, y, z);
  glNormal3f(0.0f, y, z);
  glVertex3f(1.0f, y, z);
  glNormal3f(0.0f, 0.5f, 0.0f);
  glVertex3f(1.0f, 0.5f, 0.0f);
  glNormal3f(0.0f, 0.5f, 0.0f);
  glVertex3f(0.0f, 0.5f, 0.0f);
  glEnd();
}

struct Ortho {
  double left, right, bottom, top;
  bool Finite() const {
    return std::isfinite(left) && std::isfinite(right) && std::isfinite(bottom) && std::isfinite(top);
  }
};

Ortho OrthoRanges(float s, int32_t w, int32_t h, double z) {
  const double sd = static_cast<double>(s);
  return {-sd * (1.0 / z) * 0.5, sd * (1.0 / z) * 0.5, -sd * h * 0.5 / (w * z), sd * h * 0.5 / (w * z)};
}

}  // namespace

void CPlantScene::SetProjection(double zoom) {
  centre[0] = static_cast<float>(static_cast<double>(box.minX + box.maxX) * 0.5);
  centre[1] = static_cast<float>(static_cast<double>(box.minY + box.maxY) * 0.5);
  centre[2] = static_cast<float>(static_cast<double>(box.minZ + box.maxZ) * 0.5);
  float extent[3] = {(box.maxX - centre[0]) - (box.minX - centre[0]),
                     (box.maxY - centre[1]) - (box.minY - centre[1]),
                     (box.maxZ - centre[2]) - (box.minZ - centre[2])};
  float s = 0.0f;
  for (float& e : extent) {
    if (e < 0.5f) e = 1.0f;
    const float scaled = static_cast<float>(1.5 * static_cast<double>(e));
    if (scaled > s) s = scaled;
  }
  Ortho ortho = OrthoRanges(s, viewWidth, viewHeight, zoom);
  if (!ortho.Finite()) {
    // A zoom of zero (or one too small to divide by) keeps the picture of the
    // smallest zoom step, on the side of the zoom's sign.
    ortho = OrthoRanges(s, viewWidth, viewHeight, std::signbit(zoom) ? -kSmallestZoom : kSmallestZoom);
  }
  // Without a recorded view size no range is finite: leave the projection alone.
  if (!ortho.Finite()) return;
  glOrtho(ortho.left, ortho.right, ortho.bottom, ortho.top, -1000.0, 1000.0);
}

void CPlantScene::DrawSkeleton() {
  CommonStart(centre);
  glBegin(GL_LINES);
  for (ListNode* g = groups.GetHead(); g != nullptr; g = g->next) {
    const auto* group = static_cast<const COrganGroup*>(g->data);
    const COrganType* type = hasTypes ? types.Find(group->typeId) : nullptr;
    Colour(type != nullptr ? type->colour : kWhite);
    for (ListNode* i = group->instances.GetHead(); i != nullptr; i = i->next) {
      const auto* r = static_cast<const OrganRecord*>(i->data);
      glVertex3f(r->M[0][3], r->M[1][3], r->M[2][3]);
      glVertex3f(r->M[0][3] + r->M[0][0], r->M[1][3] + r->M[1][0], r->M[2][3] + r->M[2][0]);
    }
  }
  glEnd();
}

namespace {

/// Wireframe and Mesh: every organ's shape through its organ transform, in
/// its type's colour. A type the dictionary lacks is drawn as the prism in
/// white.
template <typename MeshOp, typename PrismOp>
void DrawSolids(CPlantScene& scene, MeshOp drawMesh, PrismOp drawPrism) {
  CommonStart(scene.centre);
  GLfloat m[16];
  m[3] = 0.0f;
  m[7] = 0.0f;
  m[11] = 0.0f;
  m[15] = 1.0f;
  if (scene.groups.GetHead() == nullptr) return;
  for (ListNode* g = scene.groups.GetHead(); g != nullptr; g = g->next) {
    const auto* group = static_cast<const COrganGroup*>(g->data);
    const COrganType* type = scene.types.Find(group->typeId);
    Colour(type != nullptr ? type->colour : kWhite);
    const bool withMesh = type != nullptr && type->hasMesh;
    for (ListNode* i = group->instances.GetHead(); i != nullptr; i = i->next) {
      FillOrganMatrix(*static_cast<const OrganRecord*>(i->data), m);
      glPushMatrix();
      glMultMatrixf(m);
      if (withMesh) {
        drawMesh(*type);
      } else {
        drawPrism();
      }
      glPopMatrix();
    }
  }
}

}  // namespace

void CPlantScene::DrawWireframe() {
  DrawSolids(*this, [](const COrganType& type) { type.DrawWire(); }, [this] { DrawPrismOutline(); });
}

void CPlantScene::DrawMesh() {
  DrawSolids(*this, [](const COrganType& type) { type.DrawShaded(); }, [this] { DrawPrismShaded(); });
}

void CPlantScene::DrawPrismOutline() { PrismClosingQuad(PrismStrip(false)); }

void CPlantScene::DrawPrismShaded() { PrismClosingQuad(PrismStrip(true)); }

void COrganType::DrawWire() const {
  for (const MeshPolygon& polygon : mesh.polygons) {
    glBegin(GL_POLYGON);
    for (const PolygonCorner& corner : polygon.corners) {
      if (const MeshVertex* v = mesh.Vertex(corner.vertexIndex)) {
        glVertex3f(v->position[0], v->position[1], v->position[2]);
      }
    }
    glEnd();
  }
}

void COrganType::DrawShaded() const {
  for (const MeshPolygon& polygon : mesh.polygons) {
    glBegin(GL_POLYGON);
    for (const PolygonCorner& corner : polygon.corners) {
      if (const MeshVertex* v = mesh.Vertex(corner.vertexIndex)) {
        glNormal3f(v->normal[0], v->normal[1], v->normal[2]);
        glVertex3f(v->position[0], v->position[1], v->position[2]);
      }
    }
    glEnd();
  }
}
