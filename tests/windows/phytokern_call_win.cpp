// The Windows counterpart of phytokern-call: runs one request read from
// standard input through LibScilab and phytokern.dll, with the clock fixed to
// the request's "seed", and writes the results on standard output in the same
// encoding. Exit status: 0 with the results; 1 when the host or the library
// refuses the call, 2 for a malformed request; a one-line message on standard
// error otherwise.
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

#include <windows.h>

#include "clock_patch.h"
#include "request.h"
#include "sci_host.h"

namespace {

int Report(int status, std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "phytokern-call: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: phytokern_call_win PLUGIN.dll < request.json\n", stderr);
    return 2;
  }
  const std::string plugin = argv[1];
  // The same bytes as on Linux: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  scihost::SetStackBytes(scihost::MaxStackBytes());

  std::string text;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) text.append(buf, n);
  pkcall::Request request;
  std::string error;
  if (!pkcall::ParseRequest(text, &request, &error)) return Report(2, "malformed request: " + error);

  auto loaded = scihost::Plugin::Open(plugin, request.build, &error);
  if (!loaded) return Report(1, error);
  if (request.seed) {
    HMODULE module = ::GetModuleHandleA(plugin.c_str());
    if (module == nullptr) return Report(1, "cannot find the loaded " + plugin);
    FixClock(module, *request.seed);
  }

  std::string out;
  if (!pkcall::CallAndEncode(*loaded, request, &out, &error)) return Report(1, error);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
