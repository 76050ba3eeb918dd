// plant-topology: runs topo through the host and the plug-in, then prints the
// whole plant's growth units and organs at every cycle.
//
// usage: plant-topology [FILE.json]
// FILE is a topo request (phytokern-call's format) or a plant's parameter
// file; without one it is the realistic plant. Exit status: 0 with the
// summary; 1 when the call is refused or the build cannot be loaded; 2 for
// an unreadable, malformed or invalid file.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "builds.h"
#include "json_text.h"
#include "plant.h"
#include "request.h"
#include "sci_host.h"
#include "topology_summary.h"

namespace {

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "plant-topology: %s\n", message.c_str());
  return status;
}

int Run(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: plant-topology [FILE.json]\n");
    return 2;
  }
  std::string label = "the realistic plant";
  pk::call::Request request;
  request.function = "topo";
  request.build = pk::plant::Realistic().build;
  request.args = pk::plant::TopoArgs(pk::plant::Realistic());
  std::string error;
  if (argc == 2) {
    label = argv[1];
    std::string text;
    if (!pk::json_text::ReadFile(label, 64u << 20, &text, &error))
      return Fail(2, "cannot read " + label + " (" + error + ")");
    if (text.find("\"function\"") != std::string::npos) {
      if (!pk::call::ParseRequest(text, &request, &error)) return Fail(2, label + ": " + error);
      if (request.function != "topo")
        return Fail(2, label + " asks for " + request.function + ", not topo");
    } else {
      pk::plant::Plant plant;
      if (!pk::plant::Load(label, &plant, &error)) return Fail(2, error);
      request.build = plant.build;
      request.args = pk::plant::TopoArgs(plant);
    }
  }
  scihost::Plugin* plugin = pk::builds::Load(request.build, &error);
  if (!plugin) return Fail(1, error);
  const scihost::CallOutcome result = plugin->Call("topo", request.args, 4);
  if (!result.ok) return Fail(1, result.message);
  pk::topology::PlantTopology summary;
  if (!pk::topology::Summarize(result.results, &summary, &error)) return Fail(1, error);
  std::cout << label << " (" << (request.build == scihost::Build::Windows ? "Windows" : "Linux")
            << " build)\n";
  pk::topology::Print(std::cout, summary);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(1, std::string("cannot run topo: ") + e.what());
  }
}
