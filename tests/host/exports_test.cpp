// Each build exports exactly its listed names and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "function_table.h"

namespace {

/// Every line a command prints.
std::vector<std::string> Lines(const std::string& command) {
  // stderr is merged into the output, so a tool's complaint comes back as lines too. fgets keeps
  // the newline at the end of a line, which is why FirstWords stops at it as well.
  std::vector<std::string> lines;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
  // pclose gives the command's exit status, so a tool that is absent or exits nonzero fails the
  // test with the command text; the lines read so far are still returned.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

/// The first word of every line a command prints.
std::set<std::string> FirstWords(const std::string& command) {
  std::set<std::string> words;
  for (const std::string& s : Lines(command)) {
    const auto start = s.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    // For "topo T 1a0" start is 0 and the next blank is at 4, which gives "topo". With no blank
    // after the word, the length computed from npos is huge and substr cuts it at the end of the
    // string.
    words.insert(s.substr(start, s.find_first_of(" \t\n", start) - start));
  }
  return words;
}

// The posix format of nm puts the symbol name first on its line, so the first words are the names.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  return FirstWords(std::string(PK_NM) + " -D --defined-only --format=posix '" + library + "'");
}

std::set<std::string> UndefinedDynamicSymbols(const std::string& library) {
  return FirstWords(std::string(PK_NM) + " -D --undefined-only --format=posix '" + library + "'");
}

TEST(Exports, LinuxBuild) {
  EXPECT_EQ(DefinedDynamicSymbols(PK_PLUGIN_LINUX),
            (std::set<std::string>{"phytokern_", "inttopo", "intqorg", "intsizorg", "topo"}));
}

TEST(Exports, WindowsBuild) {
  // Comparing whole sets fails on an extra name as well as on an absent one. This build adds
  // intoptim_maize, pso_forget_seed and qorg to the five Linux names.
  EXPECT_EQ(DefinedDynamicSymbols(PK_PLUGIN_WINDOWS),
            (std::set<std::string>{"phytokern_", "inttopo", "intqorg", "intsizorg",
                                   "intoptim_maize", "pso_forget_seed", "topo", "qorg"}));
}

// The interface routines exported are those of the host's function table.
TEST(Exports, RoutinesAreTheHostTables) {
  for (scihost::Build build : {scihost::Build::Linux, scihost::Build::Windows}) {
    std::set<std::string> routines, exported;
    for (const scihost::FunctionEntry& f : scihost::FunctionTable(build))
      routines.emplace(f.routine);
    // rfind from position 0 can match at the start alone, so this keeps the names beginning with
    // "int" and leaves out phytokern_, topo, qorg and pso_forget_seed, which have no row as
    // routines.
    for (const std::string& name : DefinedDynamicSymbols(
             build == scihost::Build::Windows ? PK_PLUGIN_WINDOWS : PK_PLUGIN_LINUX))
      if (name.rfind("int", 0) == 0) exported.insert(name);
    EXPECT_EQ(exported, routines);
  }
}

// The host's names stay open in both builds, bound to the loading process.
TEST(Exports, HostNamesResolveAtLoadTime) {
  for (const char* library : {PK_PLUGIN_LINUX, PK_PLUGIN_WINDOWS}) {
    SCOPED_TRACE(library);
    const std::set<std::string> undefined = UndefinedDynamicSymbols(library);
    for (const char* name : {"com_", "sci_gateway", "Scierror"})
      EXPECT_TRUE(undefined.count(name)) << name;
    const std::set<std::string> defined = DefinedDynamicSymbols(library);
    for (const char* name : {"stack_", "com_", "intersci_", "sci_gateway", "GetData"})
      EXPECT_FALSE(defined.count(name)) << name;
    // NEEDED entries are the libraries the loader pulls in along with the plug-in; one naming
    // scihost would mean the plug-in brings its own host instead of binding to the loading
    // process.
    for (const std::string& line : Lines(std::string(PK_OBJDUMP) + " -p '" + library + "'"))
      if (line.find("NEEDED") != std::string::npos) {
        EXPECT_EQ(line.find("scihost"), std::string::npos) << line;
      }
  }
}

}  // namespace
