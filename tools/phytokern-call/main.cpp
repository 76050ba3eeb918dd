// phytokern-call: runs one request read from standard input through the host
// and a phytokern build, and writes the results on standard output. The
// request is parsed as it arrives, so that a bad one is refused at its first
// bad byte, without waiting for the rest.
//
// Exit status: 0 with the results; 1 when the host or the library refuses the
// call (or the build cannot be loaded, or the request is beyond the bounds of
// request.h), with a one-line message on standard error; 2 for a malformed
// request or command line.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "builds.h"
#include "request.h"
#include "sci_host.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace pk::call {
namespace {

constexpr int kStandardInput = 0;

constexpr const char* kUsage =
    "usage: phytokern-call [--plugin PATH] [--stack-bytes N] < request.json\n";

/// Writes the one-line message and returns the exit status. Line breaks
/// become spaces and other control bytes \xNN, so that the line is whole.
int Report(int status, std::string_view message) {
  std::string line = "phytokern-call: ";
  for (const char c : message) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') {
      line += ' ';
    } else if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line += kHex[u >> 4];
      line += kHex[u & 15];
    } else {
      line += c;
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return status;
}

int Refused(std::string_view message) { return Report(1, message); }

int Malformed(std::string_view message) {
  return Report(2, "malformed request: " + std::string(message));
}

int Run(int argc, char** argv) {
  std::string plugin;
  std::size_t stackBytes = pk::builds::DefaultStackBytes();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin" && i + 1 < argc) {
      plugin = argv[++i];
    } else if (arg == "--stack-bytes" && i + 1 < argc) {
      const std::string n = argv[++i];
      std::size_t used = 0;
      try {
        stackBytes = std::stoull(n, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != n.size() || !scihost::SetStackBytes(stackBytes)) {
        Report(2, "--stack-bytes takes a size up to " + std::to_string(scihost::MaxStackBytes()));
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  scihost::SetStackBytes(stackBytes);
#if defined(_WIN32)
  // The same bytes as on Linux: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif

  std::string error;
  Request request;
  RequestFault fault = RequestFault::kMalformed;
  if (!ReadRequest(kStandardInput, &request, &error, &fault)) {
    switch (fault) {
      case RequestFault::kUnread:
        return Refused("the request from standard input: " + error);
      case RequestFault::kBeyondLimits:
        return Refused("request refused: " + error);
      case RequestFault::kMalformed:
        break;
    }
    return Malformed(error);
  }

  std::unique_ptr<scihost::Plugin> opened;
  scihost::Plugin* loaded = nullptr;
  if (plugin.empty()) {
    loaded = pk::builds::Load(request.build, &error);
  } else {
    opened = scihost::Plugin::Open(plugin, request.build, &error);
    loaded = opened.get();
  }
  if (!loaded) return Refused(error);
  // Loading a build sets the host's stack to the default; the one asked for wins.
  scihost::SetStackBytes(stackBytes);
  if (request.seed && !loaded->FixClock(*request.seed, &error)) return Refused(error);

  std::string out;
  if (!CallAndEncode(*loaded, request, &out, &error)) return Refused(error);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace pk::call

int main(int argc, char** argv) {
  // Nothing the host or the library does throws; running out of memory for a
  // huge request may.
  try {
    return pk::call::Run(argc, argv);
  } catch (const std::exception& e) {
    return pk::call::Refused(std::string("cannot run the request: ") + e.what());
  }
}
