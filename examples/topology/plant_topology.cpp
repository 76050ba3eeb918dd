// plant-topology: runs a topo request through the host and the plug-in, then
// prints the whole plant's growth units and organs at every cycle.
//
// usage: plant-topology [request.json]   (default: the shipped realistic set)
// Exit status: 0 with the summary; 1 when the call is refused or the build
// cannot be loaded; 2 for an unreadable or malformed request.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "request.h"
#include "sci_host.h"
#include "topology_summary.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: plant-topology [request.json]\n");
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : PK_TOPO_DEFAULT_REQUEST;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "plant-topology: cannot read %s\n", path.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  pk::call::Request request;
  std::string error;
  if (!pk::call::ParseRequest(text.str(), &request, &error)) {
    std::fprintf(stderr, "plant-topology: %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  if (request.function != "topo") {
    std::fprintf(stderr, "plant-topology: %s asks for %s, not topo\n", path.c_str(),
                 request.function.c_str());
    return 2;
  }
  const bool windows = request.build == scihost::Build::Windows;
  auto plugin = scihost::Plugin::Open(windows ? PK_PLUGIN_WINDOWS : PK_PLUGIN_LINUX,
                                      request.build, &error);
  if (!plugin) {
    std::fprintf(stderr, "plant-topology: %s\n", error.c_str());
    return 1;
  }
  scihost::SetStackBytes(scihost::MaxStackBytes());
  const scihost::CallOutcome result = plugin->Call("topo", request.args, 4);
  if (!result.ok) {
    std::fprintf(stderr, "plant-topology: %s\n", result.message.c_str());
    return 1;
  }
  pk::topology::PlantTopology summary;
  if (!pk::topology::Summarize(result.results, &summary, &error)) {
    std::fprintf(stderr, "plant-topology: %s\n", error.c_str());
    return 1;
  }
  std::cout << path << " (" << (windows ? "Windows" : "Linux") << " build)\n";
  pk::topology::Print(std::cout, summary);
  return 0;
}
