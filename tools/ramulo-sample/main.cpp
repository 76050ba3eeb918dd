// ramulo-sample OUTDIR [--frames N] [--organs N] [--seed S]
// Writes a synthetic plant growing over N frames as a Ramulo data set.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "guarded_main.h"
#include "sample_plant.h"

namespace {

int Usage() {
  std::fputs("usage: ramulo-sample OUTDIR [--frames N] [--organs N] [--seed S]\n", stderr);
  return 2;
}

// The type of the option field sets the range: a number too large for T is refused, not wrapped.
// The comparison with the end of the text refuses "12x".
template <typename T>
bool ParseWhole(std::string_view text, T* value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

int Run(int argc, char** argv) {
  ramulo::sample::Options options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--frames" || arg == "--organs" || arg == "--seed") {
      if (i + 1 >= argc) return Usage();
      const std::string_view value = argv[++i];
      // The last case needs no test of its own, since the condition above lets in only these three
      // names.
      const bool ok = arg == "--frames"   ? ParseWhole(value, &options.frames)
                      : arg == "--organs" ? ParseWhole(value, &options.organs)
                                          : ParseWhole(value, &options.seed);
      if (!ok) {
        std::fprintf(stderr, "ramulo-sample: %s needs a whole number, not \"%s\"\n", argv[i - 1], argv[i]);
        return 2;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (out.empty()) {
      out = arg;
    } else {
      return Usage();
    }
  }
  if (out.empty()) return Usage();

  ramulo::sample::Written written;
  std::string error;
  // Parsing checks only that the text is a number; the ranges are checked in here, so "--frames 0"
  // gets this far and comes back as an error message with exit code 1.
  if (!ramulo::sample::WriteSamplePlant(out, options, &written, &error)) {
    std::fprintf(stderr, "ramulo-sample: %s\n", error.c_str());
    return 1;
  }
  // ligFiles and organsPerFrame grow together, one entry a frame, so one index serves both.
  for (std::size_t f = 0; f < written.ligFiles.size(); ++f) {
    std::printf("%s: %lld organs\n", written.ligFiles[f].string().c_str(),
                static_cast<long long>(written.organsPerFrame[f]));
  }
  std::printf("%s\n", written.aniFile.string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ramulo::GuardedMain("ramulo-sample", Run, argc, argv); }
