// Loading a million-organ plant with its dictionary and meshes, beside
// reading the same files' bytes into memory. Reports the load/read ratio
// (target: at most 3) and the heap held per organ (records are 76 bytes).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_plant.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace {

constexpr int64_t kOrgans = 1'000'000;

struct DataSet {
  std::filesystem::path root;
  std::string lig;
  std::vector<std::string> files;  // every file a load reads

  DataSet() {
    root = std::filesystem::temp_directory_path() / ("ramulo-bench-" + std::to_string(::getpid()));
    ramulo::sample::Options options;
    options.frames = 1;
    options.organs = kOrgans;
    ramulo::sample::Written written;
    std::string error;
    if (!ramulo::sample::WriteSamplePlant(root, options, &written, &error)) {
      std::fprintf(stderr, "cannot write the benchmark plant: %s\n", error.c_str());
      std::exit(1);
    }
    lig = written.ligFiles.at(0).string();
    files = {lig, ramulo::DspPathFromLig(lig)};
    for (const auto& mesh : written.meshFiles) files.push_back(mesh.string());
  }
  ~DataSet() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

const DataSet& Data() {
  static const DataSet data;
  return data;
}

// The baseline: every byte of the same files, into memory. The buffers are
// kept from one call to the next, so that the baseline pays for no page
// faults and the ratio errs against the load.
std::size_t ReadAll(const std::vector<std::string>& files) {
  static std::vector<std::vector<char>> buffers;
  buffers.resize(files.size());
  std::size_t total = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& path = files[f];
    std::ifstream in(path, std::ios::binary);
    std::vector<char>& bytes = buffers[f];
    bytes.resize(std::filesystem::file_size(path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total += static_cast<std::size_t>(in.gcount());
    benchmark::DoNotOptimize(bytes.data());
  }
  return total;
}

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ReadBytes(benchmark::State& state) {
  const DataSet& data = Data();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ReadAll(data.files);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

void BM_LoadScene(benchmark::State& state) {
  const DataSet& data = Data();
  const std::string dsp = ramulo::DspPathFromLig(data.lig);
  for (auto _ : state) {
    CPlantScene scene;
    if (!scene.Load(data.lig, dsp) || !scene.HasTypes() || scene.organCount != kOrgans) {
      state.SkipWithError("the plant did not load");
      break;
    }
    benchmark::DoNotOptimize(scene.CountFaces());
    state.PauseTiming();
    scene.Clear();
    state.ResumeTiming();
  }
  state.counters["organs"] = static_cast<double>(kOrgans);
}
BENCHMARK(BM_LoadScene)->Unit(benchmark::kMillisecond);

// As playback does it: one scene, cleared and loaded again frame after frame.
void BM_ReloadScene(benchmark::State& state) {
  const DataSet& data = Data();
  const std::string dsp = ramulo::DspPathFromLig(data.lig);
  CPlantScene scene;
  for (auto _ : state) {
    scene.Clear();
    if (!scene.Load(data.lig, dsp) || scene.organCount != kOrgans) {
      state.SkipWithError("the plant did not load");
      break;
    }
    benchmark::DoNotOptimize(scene.CountFaces());
  }
  state.counters["organs"] = static_cast<double>(kOrgans);
}
BENCHMARK(BM_ReloadScene)->Unit(benchmark::kMillisecond);

// Both in the same iteration, so that the ratio compares like with like.
void BM_LoadToReadRatio(benchmark::State& state) {
  const DataSet& data = Data();
  const std::string dsp = ramulo::DspPathFromLig(data.lig);
  double readSeconds = 0;
  double loadSeconds = 0;
  double heapPerOrgan = 0;
  double recordHeapPerOrgan = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadAll(data.files));
    const auto t1 = std::chrono::steady_clock::now();
    const std::size_t heapBefore = HeapInUse();
    const auto t2 = std::chrono::steady_clock::now();
    auto scene = std::make_unique<CPlantScene>();
    scene->Load(data.lig, dsp);
    const auto t3 = std::chrono::steady_clock::now();
    const std::size_t heapAfter = HeapInUse();
    readSeconds += Seconds(t1 - t0);
    loadSeconds += Seconds(t3 - t2);
    heapPerOrgan = static_cast<double>(heapAfter - heapBefore) / static_cast<double>(scene->organCount);
    recordHeapPerOrgan = static_cast<double>(scene->RecordHeapBytes()) / static_cast<double>(scene->organCount);
    state.SetIterationTime(Seconds(t3 - t2));
  }
  state.counters["load/read"] = loadSeconds / readSeconds;
  state.counters["heapBytesPerOrgan"] = heapPerOrgan;
  state.counters["recordBytesPerOrgan"] = recordHeapPerOrgan;
}
BENCHMARK(BM_LoadToReadRatio)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
