/*
 * Builds a small on-disk data set once per process and measures how much heap a stretch of code
 * holds at its peak. The first call of DataSet writes the files and registers their removal; later
 * calls return the same path. HeapWatch resets and switches on shared counters that the allocation
 * hooks update, which is why two watches must not overlap.
 */
#include "fuzz_files.h"

#include <sanitizer/allocator_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sample_plant.h"

namespace fuzz {
namespace {

void Write(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path folder;

void Remove() {
  std::error_code ec;
  if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

}  // namespace

const std::string& DataSet() {
  static const std::string root = [] {
    // The process id keeps fuzz processes running side by side out of each other's folder.
    folder = std::filesystem::temp_directory_path() / ("ramulo-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "lig");
    const std::vector<unsigned char> leaf = ramulo::sample::LeafMeshBytes();
    Write(folder / "smb" / "leaf.smb", leaf);
    Write(folder / "smb" / "internode.smb", ramulo::sample::InternodeMeshBytes());
    Write(folder / "smb" / "organs" / "leaf.smb", leaf);
    Write(folder / "smb" / "short.smb", std::vector<unsigned char>(leaf.begin(), leaf.end() - 3));
    // Names no reader may open: a FIFO nobody writes to (an ordinary open
    // waits for a writer) and, through "..", the devices of /dev.
    ::mkfifo((folder / "smb" / "pipe.smb").c_str(), 0600);
    const std::string dsp =
        "organtype 1 1 internode.smb 0.55 0.40 0.25\n"
        "organtype 2 1 leaf.smb 0.25 0.62 0.18\n"
        "organtype 3 0 none 0.85 0.20 0.12\n"
        "organtype 5 1 organs\\leaf.smb 0.1 0.9 0.1\n";
    Write(folder / "lig" / "plant.dsp", std::vector<unsigned char>(dsp.begin(), dsp.end()));
    // Registered after folder was constructed, so at exit Remove runs before folder is destroyed.
    std::atexit(Remove);
    return folder.string() + "/";
  }();
  return root;
}

namespace {

// Sums kept by the hooks while a HeapWatch lives. The fuzz targets are
// single-threaded; the atomics only keep the hooks safe should a sanitizer
// thread allocate.
std::atomic<bool> watching{false};
// Signed, because freeing a block older than the watch subtracts bytes never added: freeing 100
// old bytes, then allocating 30, leaves held at -70 and peak at 0.
std::atomic<std::ptrdiff_t> held{0};
std::atomic<std::ptrdiff_t> peak{0};

void OnMalloc(const volatile void* /*p*/, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  const std::ptrdiff_t now = held += static_cast<std::ptrdiff_t>(size);
  std::ptrdiff_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once peak is at least now.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void OnFree(const volatile void* p) {
  if (!watching.load(std::memory_order_relaxed) || p == nullptr) return;
  held -= static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

}  // namespace

HeapWatch::HeapWatch() {
  // Hooks are installed once and stay; watching decides whether they count.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  Check(installed, "the allocation hooks are installed");
  // The counters are cleared before watching is set, so counting starts from zero.
  held = 0;
  peak = 0;
  watching = true;
}

HeapWatch::~HeapWatch() { watching = false; }

std::size_t HeapWatch::Peak() const { return static_cast<std::size_t>(peak.load()); }

}  // namespace fuzz
