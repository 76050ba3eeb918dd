// A paint of a large plant: RenderScene into the offscreen framebuffer,
// finished with glFinish, for plants from ramulo-sample in each drawing mode.
// Beside the immediate-mode path the view ships, two prototypes hand OpenGL
// the same values through faster paths: a display list of the drawing, and
// (skeleton only) vertex arrays.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/headless/headless_view.h"
#include "sample_plant.h"

namespace {

constexpr int kWidth = 800;   ///< [pixels]
constexpr int kHeight = 600;  ///< [pixels]

struct Plant {
  std::unique_ptr<ramulo::headless::View> view;
  int64_t organs = 0;
};

std::filesystem::path ScratchDir() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ramulo-render-bench-" + std::to_string(::getpid()));
  return dir;
}

/// The sample plant of `organs` organs, written and loaded on first use.
Plant* PlantOf(int64_t organs) {
  static std::map<int64_t, Plant> plants;
  Plant& plant = plants[organs];
  if (plant.view) return &plant;
  const std::filesystem::path out = ScratchDir() / std::to_string(organs);
  ramulo::sample::Options options;
  options.frames = 1;
  options.organs = organs;
  ramulo::sample::Written written;
  std::string error;
  if (!ramulo::sample::WriteSamplePlant(out, options, &written, &error)) {
    std::fprintf(stderr, "cannot write the sample plant: %s\n", error.c_str());
    return nullptr;
  }
  plant.view = std::make_unique<ramulo::headless::View>(kWidth, kHeight, nullptr);
  if (!plant.view->Create(&error) || !plant.view->LoadPlant((out / written.ligFiles.back()).string(), &error)) {
    std::fprintf(stderr, "cannot set up the view: %s\n", error.c_str());
    plant.view.reset();
    return nullptr;
  }
  plant.organs = plant.view->Render().scene.organCount;
  return &plant;
}

/// Vertices one paint sends in the mode.
int64_t VerticesPerPaint(const CPlantScene& scene, int mode) {
  int64_t vertices = 0;
  for (const ListNode* g = scene.groups.GetHead(); g != nullptr; g = g->next) {
    const auto* group = static_cast<const COrganGroup*>(g->data);
    const int64_t n = group->instances.GetCount();
    if (mode == 1) {
      vertices += 2 * n;
      continue;
    }
    const COrganType* type = scene.types.Find(group->typeId);
    int64_t perOrgan = 14;  // the prism's strip and closing quad
    if (type != nullptr && type->hasMesh) {
      perOrgan = 0;
      for (const MeshPolygon& polygon : type->mesh.polygons) {
        for (const PolygonCorner& corner : polygon.corners) perOrgan += type->mesh.Vertex(corner.vertexIndex) ? 1 : 0;
      }
    }
    vertices += n * perOrgan;
  }
  return vertices;
}

void Report(benchmark::State& state, const Plant& plant, int mode) {
  const auto vertices = static_cast<double>(VerticesPerPaint(plant.view->Render().scene, mode));
  state.counters["organs"] = static_cast<double>(plant.organs);
  state.counters["vertices"] = vertices;
  state.counters["vertices/s"] = benchmark::Counter(vertices, benchmark::Counter::kIsIterationInvariantRate);
}

/// The plant of the benchmark's first argument, in the drawing mode of its
/// second; null (the benchmark skipped) when it cannot be had.
Plant* PlantInMode(benchmark::State& state, int* mode) {
  Plant* plant = PlantOf(state.range(0));
  *mode = static_cast<int>(state.range(1));
  if (plant == nullptr || !plant->view->SetDrawMode(*mode)) {
    state.SkipWithError("no plant");
    return nullptr;
  }
  return plant;
}

/// The shipped path: every paint re-sends every vertex in immediate mode.
void BM_Paint(benchmark::State& state) {
  int mode = 0;
  Plant* plant = PlantInMode(state, &mode);
  if (plant == nullptr) return;
  ramulo::RenderView& view = plant->view->Render();
  ramulo::headless::EglPort& port = plant->view->Window();
  port.MakeCurrent();
  for (auto _ : state) {
    view.RenderScene();
    glFinish();
  }
  port.ReleaseCurrent();
  Report(state, *plant, mode);
}

/// Prototype: the drawing compiled once into a display list; each paint sets
/// the projection and camera as RenderScene does and calls the list.
void BM_PaintDisplayList(benchmark::State& state) {
  int mode = 0;
  Plant* plant = PlantInMode(state, &mode);
  if (plant == nullptr) return;
  ramulo::RenderView& view = plant->view->Render();
  ramulo::headless::EglPort& port = plant->view->Window();
  port.MakeCurrent();
  view.drawMode = 0;  // RenderScene then sets projection and camera only
  view.RenderScene();
  const auto start = std::chrono::steady_clock::now();
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  switch (mode) {
    case 1: view.scene.DrawSkeleton(); break;
    case 2: view.scene.DrawWireframe(); break;
    default: view.scene.DrawMesh(); break;
  }
  glEndList();
  glFinish();
  const std::chrono::duration<double, std::milli> compile = std::chrono::steady_clock::now() - start;
  for (auto _ : state) {
    view.RenderScene();
    glCallList(list);
    glFinish();
  }
  glDeleteLists(list, 1);
  view.drawMode = mode;
  port.ReleaseCurrent();
  Report(state, *plant, mode);
  state.counters["compile_ms"] = compile.count();
}

/// Prototype, skeleton only: the same vertices and colours as arrays, sent
/// with one glDrawArrays per paint.
void BM_PaintSkeletonArrays(benchmark::State& state) {
  Plant* plant = PlantOf(state.range(0));
  if (plant == nullptr || !plant->view->SetDrawMode(1)) {
    state.SkipWithError("no plant");
    return;
  }
  ramulo::RenderView& view = plant->view->Render();
  CPlantScene& scene = view.scene;
  std::vector<GLfloat> positions;
  std::vector<GLfloat> colours;
  for (const ListNode* g = scene.groups.GetHead(); g != nullptr; g = g->next) {
    const auto* group = static_cast<const COrganGroup*>(g->data);
    const COrganType* type = scene.hasTypes ? scene.types.Find(group->typeId) : nullptr;
    const GLfloat white[3] = {1, 1, 1};
    const GLfloat* colour = type != nullptr ? type->colour : white;
    for (const ListNode* i = group->instances.GetHead(); i != nullptr; i = i->next) {
      const auto* r = static_cast<const OrganRecord*>(i->data);
      positions.insert(positions.end(), {r->M[0][3], r->M[1][3], r->M[2][3], r->M[0][3] + r->M[0][0],
                                         r->M[1][3] + r->M[1][0], r->M[2][3] + r->M[2][0]});
      colours.insert(colours.end(), {colour[0], colour[1], colour[2], colour[0], colour[1], colour[2]});
    }
  }
  ramulo::headless::EglPort& port = plant->view->Window();
  port.MakeCurrent();
  view.drawMode = 0;
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, positions.data());
  glColorPointer(3, GL_FLOAT, 0, colours.data());
  for (auto _ : state) {
    view.RenderScene();
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    glTranslatef(-scene.centre[0], -scene.centre[1], -scene.centre[2]);
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(positions.size() / 3));
    glFinish();
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  view.drawMode = 1;
  port.ReleaseCurrent();
  Report(state, *plant, 1);
}

/// Prototype, mesh mode only: each organ's polygons as fans of one
/// GL_TRIANGLES batch, so one draw per organ instead of one per polygon. The
/// corners, normals, colours and organ matrices are the shipped path's; the
/// filled pixels are the same for convex polygons.
void BM_PaintMeshTriangles(benchmark::State& state) {
  Plant* plant = PlantOf(state.range(0));
  if (plant == nullptr || !plant->view->SetDrawMode(3)) {
    state.SkipWithError("no plant");
    return;
  }
  ramulo::RenderView& view = plant->view->Render();
  CPlantScene& scene = view.scene;
  ramulo::headless::EglPort& port = plant->view->Window();
  port.MakeCurrent();
  view.drawMode = 0;
  GLfloat m[16] = {};
  m[15] = 1.0f;
  for (auto _ : state) {
    view.RenderScene();
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    glTranslatef(-scene.centre[0], -scene.centre[1], -scene.centre[2]);
    for (const ListNode* g = scene.groups.GetHead(); g != nullptr; g = g->next) {
      const auto* group = static_cast<const COrganGroup*>(g->data);
      const COrganType* type = scene.types.Find(group->typeId);
      const GLfloat white[3] = {1, 1, 1};
      const GLfloat* colour = type != nullptr ? type->colour : white;
      glColor3f(colour[0], colour[1], colour[2]);
      for (const ListNode* i = group->instances.GetHead(); i != nullptr; i = i->next) {
        const auto* r = static_cast<const OrganRecord*>(i->data);
        const float w = r->widthScale;
        m[0] = r->M[0][0]; m[1] = r->M[1][0]; m[2] = r->M[2][0];
        m[4] = r->M[0][1] * w; m[5] = r->M[1][1] * w; m[6] = r->M[2][1] * w;
        m[8] = r->M[0][2] * w; m[9] = r->M[1][2] * w; m[10] = r->M[2][2] * w;
        m[12] = r->M[0][3]; m[13] = r->M[1][3]; m[14] = r->M[2][3];
        glPushMatrix();
        glMultMatrixf(m);
        if (type != nullptr && type->hasMesh) {
          glBegin(GL_TRIANGLES);
          for (const MeshPolygon& polygon : type->mesh.polygons) {
            std::vector<const MeshVertex*> corners;
            for (const PolygonCorner& corner : polygon.corners) {
              if (const MeshVertex* v = type->mesh.Vertex(corner.vertexIndex)) corners.push_back(v);
            }
            for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
              for (const MeshVertex* v : {corners[0], corners[k], corners[k + 1]}) {
                glNormal3f(v->normal[0], v->normal[1], v->normal[2]);
                glVertex3f(v->position[0], v->position[1], v->position[2]);
              }
            }
          }
          glEnd();
        } else {
          scene.DrawPrismShaded();
        }
        glPopMatrix();
      }
    }
    glFinish();
  }
  view.drawMode = 3;
  port.ReleaseCurrent();
  Report(state, *plant, 3);
}

void Sizes(benchmark::internal::Benchmark* b, bool largest) {
  for (int64_t organs : {int64_t{10000}, int64_t{100000}, int64_t{1000000}}) {
    if (organs == 1000000 && !largest) continue;
    for (int64_t mode : {1, 2, 3}) b->Args({organs, mode});
  }
  b->ArgNames({"organs", "mode"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Paint)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); });
// A display list of the largest plant's meshes holds gigabytes: leave it out.
BENCHMARK(BM_PaintDisplayList)->Apply([](benchmark::internal::Benchmark* b) {
  Sizes(b, false);
  b->Args({1000000, 1});
});
BENCHMARK(BM_PaintMeshTriangles)
    ->Arg(10000)->Arg(100000)->Arg(1000000)->ArgName("organs")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintSkeletonArrays)
    ->Arg(10000)->Arg(100000)->Arg(1000000)->ArgName("organs")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
  return 0;
}
