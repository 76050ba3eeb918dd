// scihost-table: writes the plug-in builds' function tables for the Scilab
// toolbox's scripts, so that they need not repeat them.
//
//   scihost-table --scilab-names linux|windows   the names in table order, as
//                                                a Scilab column of strings
//   scihost-table --scilab FILE                  a script defining, for each
//       build B, phytokern_functions_B (names), phytokern_arguments_B and
//       phytokern_results_B (counts), all in table order
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "function_table.h"

namespace scihost::table_tool {
namespace {

constexpr const char* kUsage =
    "usage: scihost-table --scilab-names linux|windows | --scilab FILE\n";

std::string Column(Build build, std::string (*item)(const FunctionEntry&)) {
  std::string out = "[";
  bool first = true;
  for (const FunctionEntry& f : FunctionTable(build)) {
    if (!first) out += "; ";
    first = false;
    out += item(f);
  }
  return out + "]";
}

std::string Name(const FunctionEntry& f) {
  std::string out(1, '"');
  out.append(f.name);
  out += '"';
  return out;
}
std::string Arguments(const FunctionEntry& f) { return std::to_string(f.arguments); }
std::string Results(const FunctionEntry& f) { return std::to_string(f.results); }

bool BuildNamed(std::string_view name, Build* build) {
  if (name == "linux") *build = Build::Linux;
  else if (name == "windows") *build = Build::Windows;
  else return false;
  return true;
}

std::string Script() {
  std::string out =
      "// The plug-in builds' function tables, in table order (function number =\n"
      "// row), written by scihost-table from the host's table. Do not edit.\n";
  for (const auto& [build, name] : {std::pair{Build::Linux, "linux"}, std::pair{Build::Windows, "windows"}}) {
    out += std::string("phytokern_functions_") + name + " = " + Column(build, Name) + ";\n";
    out += std::string("phytokern_arguments_") + name + " = " + Column(build, Arguments) + ";\n";
    out += std::string("phytokern_results_") + name + " = " + Column(build, Results) + ";\n";
  }
  return out;
}

int Run(int argc, char** argv) {
  const std::string_view option = argc == 3 ? argv[1] : "";
  if (option == "--scilab-names") {
    Build build;
    if (!BuildNamed(argv[2], &build)) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    std::printf("%s\n", Column(build, Name).c_str());
    return 0;
  }
  if (option == "--scilab") {
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << Script();
    file.close();
    if (!file) {
      std::fprintf(stderr, "scihost-table: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace
}  // namespace scihost::table_tool

int main(int argc, char** argv) { return scihost::table_tool::Run(argc, argv); }
