// ramulo-render: draws a plant, or every frame of an animation list, into PNG
// files with no display, through the viewer's own paint path.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "render/headless/headless_view.h"
#include "scene/path_rules.h"

namespace ramulo::render_tool {

using headless::CameraSettings;
using headless::RgbImage;
using headless::View;

// The limit is inclusive and holds for each side by itself: 8192x8192 is accepted, 8193x1 is not.
constexpr int kLargestSide = 8192;  ///< [pixels]

int Usage() {
  std::fputs(
      "usage: ramulo-render PLANT.lig -o OUT.png [options]\n"
      "       ramulo-render ANIM.ani -o DIR [options]\n"
      "options: --mode skeleton|wireframe|mesh  --size WxH  --yaw DEG  --pitch DEG\n"
      "         --zoom Z  --pan X,Y\n",
      stderr);
  return 2;
}

// Accepts the text only if all of it is one finite number; *value is left alone otherwise, so a
// default survives a refusal.
bool ParseFloat(std::string_view text, float* value) {
  if (text.empty()) return false;
  // strtof needs a terminating zero, which a string_view does not promise, above all one cut out
  // by ParsePair.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const float parsed = std::strtof(copy.c_str(), &end);
  // The end test refuses "1.5x", where strtof stops at the x. ERANGE catches values too large or
  // too small for a float, and isfinite catches "inf" and "nan", which strtof reads as numbers.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// Takes neither leading spaces nor a plus sign. Text such as "12abc" returns false but has already
// stored 12, so a caller must drop *value on failure.
bool ParseInt(std::string_view text, int* value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// Splits at the first separator: "800x600" gives "800" and "600", while "1x2x3" gives "1" and
// "2x3", which ParseInt then refuses. Either part may be empty, and both are views into text,
// valid only as long as it is.
bool ParsePair(std::string_view text, char separator, std::string_view* first, std::string_view* second) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  *first = text.substr(0, at);
  *second = text.substr(at + 1);
  return true;
}

struct Arguments {
  std::string input;
  std::string output;
  // 1 is skeleton, 2 wireframe and 3 mesh, the numbers handed to SetDrawMode.
  int mode = 1;
  int width = 800;
  int height = 600;
  CameraSettings camera;
};

/// Fills args from the command line; false on anything it does not accept.
bool ParseArguments(int argc, char** argv, Arguments* args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takesValue = arg == "-o" || arg == "--mode" || arg == "--size" || arg == "--yaw" ||
                            arg == "--pitch" || arg == "--zoom" || arg == "--pan";
    if (takesValue) {
      if (i + 1 >= argc) return false;
      // The next argument is taken as the value whatever it starts with, so "--yaw -30" works.
      // From here argv[i] is the value and argv[i - 1] the option, as the message below relies on.
      const std::string_view value = argv[++i];
      std::string_view a;
      std::string_view b;
      bool ok = true;
      if (arg == "-o") {
        ok = !value.empty();
        args->output = value;
      } else if (arg == "--mode") {
        // 0 stands for an unknown word and never leaves this function as an accepted mode.
        args->mode = value == "skeleton" ? 1 : value == "wireframe" ? 2 : value == "mesh" ? 3 : 0;
        ok = args->mode != 0;
      } else if (arg == "--size") {
        // The range tests come last in the chain because they read the numbers the two parses have
        // just stored.
        ok = ParsePair(value, 'x', &a, &b) && ParseInt(a, &args->width) && ParseInt(b, &args->height) &&
             args->width >= 1 && args->height >= 1 && args->width <= kLargestSide && args->height <= kLargestSide;
      } else if (arg == "--yaw") {
        ok = ParseFloat(value, &args->camera.yaw);
      } else if (arg == "--pitch") {
        ok = ParseFloat(value, &args->camera.pitch);
      } else if (arg == "--zoom") {
        ok = ParseFloat(value, &args->camera.zoom);
      } else {
        // This last branch serves --pan only because takesValue admits no other name here; an
        // option added to that list needs its own branch above.
        ok = ParsePair(value, ',', &a, &b) && ParseFloat(a, &args->camera.panX) && ParseFloat(b, &args->camera.panY);
      }
      if (!ok) {
        std::fprintf(stderr, "ramulo-render: bad value \"%s\" for %s\n", argv[i], argv[i - 1]);
        return false;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "ramulo-render: unknown option %s\n", argv[i]);
      return false;
    } else if (args->input.empty()) {
      args->input = arg;
    } else {
      std::fprintf(stderr, "ramulo-render: more than one input file\n");
      return false;
    }
  }
  // Input and output are both required, in either order; when one is absent no message is printed
  // here and Run shows the usage.
  return !args->input.empty() && !args->output.empty();
}

bool Write(const std::string& path, const RgbImage& image) {
  std::string error;
  if (!headless::WritePng(path, image, &error)) {
    std::fprintf(stderr, "ramulo-render: %s\n", error.c_str());
    return false;
  }
  // Standard output carries only the paths of images that were written, and messages go to stderr,
  // so a script can read the list.
  std::printf("%s\n", path.c_str());
  return true;
}

int RenderPlant(View& view, const Arguments& args) {
  std::string error;
  if (!view.LoadPlant(args.input, &error)) {
    std::fprintf(stderr, "ramulo-render: %s\n", error.c_str());
    return 1;
  }
  // A refused mode has shown the viewer's message on the message stream.
  if (!view.SetDrawMode(args.mode)) return 1;
  // The camera has to be set before Paint, which takes no settings of its own.
  view.SetCamera(args.camera);
  return Write(args.output, view.Paint()) ? 0 : 1;
}

// A frame that cannot be read makes the result 1 but does not stop the run, while an image that
// cannot be written ends it at once.
int RenderAnimation(View& view, const Arguments& args) {
  std::string error;
  if (!view.LoadAnimation(args.input, &error)) {
    std::fprintf(stderr, "ramulo-render: %s\n", error.c_str());
    return 1;
  }
  std::error_code made;
  std::filesystem::create_directories(args.output, made);
  if (made) {
    std::fprintf(stderr, "ramulo-render: cannot create %s: %s\n", args.output.c_str(), made.message().c_str());
    return 1;
  }
  // Chosen before any frame is shown, as a user does after opening the list:
  // every frame is then drawn in this mode, with or without its .dsp file.
  if (!view.SetDrawMode(args.mode)) return 1;
  const std::size_t frames = view.Render().frameFiles.size();
  if (frames == 0) std::fprintf(stderr, "ramulo-render: %s names no frames\n", args.input.c_str());
  int status = frames == 0 ? 1 : 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // A frame that cannot be read is shown empty, as playback shows it.
    if (!view.LoadFrame(i, &error)) {
      std::fprintf(stderr, "ramulo-render: %s\n", error.c_str());
      status = 1;
    }
    // Set again after each load, so that every frame is painted from the view given on the command
    // line.
    view.SetCamera(args.camera);
    char name[32];
    // Numbers start at 0 and have at least four digits, so names sort in frame order up to
    // frame-9999.png. The buffer fits even a 20-digit index: 6 + 20 + 4 characters and the
    // terminating zero make 31.
    std::snprintf(name, sizeof name, "frame-%04zu.png", i);
    if (!Write((std::filesystem::path(args.output) / name).string(), view.Paint())) return 1;
  }
  return status;
}

int Run(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, &args)) return Usage();
  View view(args.width, args.height, &std::cerr);
  std::string error;
  // Loading and painting both wait for this: without an OpenGL context the run ends before the
  // input is opened.
  if (!view.Create(&error)) {
    std::fprintf(stderr, "ramulo-render: no OpenGL: %s\n", error.c_str());
    return 1;
  }
  return ramulo::HasAnimationExtension(args.input) ? RenderAnimation(view, args) : RenderPlant(view, args);
}

}  // namespace ramulo::render_tool

int main(int argc, char** argv) { return ramulo::render_tool::Run(argc, argv); }
