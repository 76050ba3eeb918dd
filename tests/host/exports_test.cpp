// Each build exports exactly its listed names and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  const std::string command = std::string(PK_NM) + " -D --defined-only --format=posix '" +
                              library + "' 2>&1";
  std::set<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    names.insert(s.substr(0, s.find(' ')));
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(Exports, LinuxBuild) {
  EXPECT_EQ(DefinedDynamicSymbols(PK_PLUGIN_LINUX),
            (std::set<std::string>{"phytokern_", "inttopo", "intqorg", "intsizorg", "topo"}));
}

TEST(Exports, WindowsBuild) {
  EXPECT_EQ(DefinedDynamicSymbols(PK_PLUGIN_WINDOWS),
            (std::set<std::string>{"phytokern_", "inttopo", "intqorg", "intsizorg",
                                   "intoptim_maize", "topo", "qorg"}));
}

}  // namespace
