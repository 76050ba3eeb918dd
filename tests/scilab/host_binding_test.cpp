// The process here defines sci_gateway and Scierror itself, as Scilab 6 does;
// a plug-in loaded next to the host stand-in then reaches these instead of
// the stand-in's until its references are bound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_table.h"
#include "imports.h"
#include "sci_host.h"

namespace {
int g_foreignCalls = 0;
}

// Returns without running the function it is given, so a plug-in call that resolves here never
// reaches the gateway. Default visibility keeps the symbol available to the dynamic linker.
extern "C" __attribute__((visibility("default"))) int sci_gateway(char*, int (*)(char*)) {
  ++g_foreignCalls;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int Scierror(int, const char*, ...) {
  ++g_foreignCalls;
  return 0;
}

namespace host_binding_test {

using scihost::Build;
using scihost::Value;

// plugin owns the loaded plug-in; handle is an extra dlopen reference to the same library, needed
// by ImportTarget and BindImports, which each test closes itself.
struct Loaded {
  std::unique_ptr<scihost::Plugin> plugin;
  void* handle = nullptr;
  void* host = nullptr;
};

// The host stand-in's library, made global as a host that loads it with
// local scope must.
void* HostLibrary() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&scihost::MaxStackBytes), &info)) return nullptr;
  // RTLD_NOLOAD yields a handle only if the library is already resident, and together with
  // RTLD_GLOBAL it promotes that loaded copy to global scope.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
}

Loaded Open(const char* path, Build build) {
  Loaded l;
  std::string error;
  // Must come before the plug-in is opened, so that its references to host names can resolve. The
  // checks here are EXPECTs because a function returning a value cannot use ASSERT; the tests
  // therefore assert on the members themselves.
  l.host = HostLibrary();
  EXPECT_NE(l.host, nullptr);
  l.plugin = scihost::Plugin::Open(path, build, &error);
  EXPECT_NE(l.plugin, nullptr) << error;
  l.handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(l.handle, nullptr);
  return l;
}

std::vector<scihost::ImportBinding> HostBindings(void* host) {
  std::vector<scihost::ImportBinding> out;
  for (std::string_view name : scihost::HostNames())
    out.push_back({name, dlsym(host, std::string(name).c_str())});
  return out;
}

TEST(HostBinding, PluginReachesTheProcessHostUntilBound) {
  Loaded l = Open(PK_PLUGIN_LINUX, Build::Linux);
  ASSERT_TRUE(l.plugin && l.handle && l.host);
  // Global lookup tries the executable before the libraries, so the unbound reference points at
  // the process's definition.
  EXPECT_EQ(scihost::ImportTarget(l.handle, "sci_gateway"),
            reinterpret_cast<void*>(&sci_gateway));

  g_foreignCalls = 0;
  // One argument is refused with or without binding; the message shows which host handled the
  // call.
  auto before = l.plugin->Call("topo", {Value::Scalar(1)}, 4);
  EXPECT_FALSE(before.ok);
  EXPECT_NE(before.message.find("without calling the gateway"), std::string::npos)
      << before.message;
  EXPECT_EQ(g_foreignCalls, 1);

  // Looked up separately from BindHostNames, so the loop below compares its work with independent
  // addresses.
  const auto bindings = HostBindings(l.host);
  std::string error;
  ASSERT_TRUE(l.plugin->BindHostNames(&error)) << error;
  for (const auto& b : bindings) {
    ASSERT_NE(b.address, nullptr) << b.name;
    void* target = scihost::ImportTarget(l.handle, b.name);
    // Null means the plug-in holds no reference to that name, so there is nothing to compare.
    if (target) {
      EXPECT_EQ(target, b.address) << b.name;
    }
  }
  EXPECT_EQ(scihost::ImportTarget(l.handle, "sci_gateway"), dlsym(l.host, "sci_gateway"));

  g_foreignCalls = 0;
  auto after = l.plugin->Call("topo", {Value::Scalar(1)}, 4);
  EXPECT_FALSE(after.ok);
  // The call still fails, but now the refusal comes through the gateway and names topo.
  EXPECT_EQ(after.message.find("without calling the gateway"), std::string::npos)
      << after.message;
  EXPECT_NE(after.message.find("topo"), std::string::npos) << after.message;
  EXPECT_EQ(g_foreignCalls, 0);
  dlclose(l.handle);
}

TEST(HostBinding, BoundWindowsBuildRunsACall) {
  Loaded l = Open(PK_PLUGIN_WINDOWS, Build::Windows);
  ASSERT_TRUE(l.plugin && l.handle && l.host);
  std::string error;
  ASSERT_TRUE(l.plugin->BindHostNames(&error)) << error;
  g_foreignCalls = 0;
  // it > itmax: the step only writes g back.
  std::vector<Value> args = {Value::Scalar(0.5), Value::Scalar(0), Value::Scalar(0.25),
                             Value::Scalar(3),   Value::Scalar(5), Value::Scalar(4),
                             Value::Scalar(0),   Value::Scalar(7), Value::Scalar(1),
                             Value::Scalar(-1),  Value::Scalar(0), Value::Scalar(1)};
  auto r = l.plugin->Call("PSO_fit", args, 6);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.results.size(), 6u);
  // Among the arguments 0.25 occurs only in third place and 0.5 only in first, so these two
  // results can be traced to their sources.
  EXPECT_EQ(r.results[0], Value::Scalar(0.25));
  EXPECT_EQ(r.results[5], Value::Scalar(0.5));
  EXPECT_EQ(g_foreignCalls, 0);
  dlclose(l.handle);
}

TEST(HostBinding, UnreferencedNamesAreLeftAlone) {
  Loaded l = Open(PK_PLUGIN_LINUX, Build::Linux);
  ASSERT_TRUE(l.handle);
  EXPECT_EQ(scihost::ImportTarget(l.handle, "no_such_name"), nullptr);
  // Supplies a valid address to bind; nothing is ever called or stored through it.
  int cell = 0;
  const scihost::ImportBinding b{"no_such_name", &cell};
  std::string error;
  // A name the plug-in does not reference counts as success, while a null handle is an error with
  // a message.
  EXPECT_TRUE(scihost::BindImports(l.handle, {&b, 1}, &error)) << error;
  EXPECT_FALSE(scihost::BindImports(nullptr, {&b, 1}, &error));
  EXPECT_FALSE(error.empty());
  dlclose(l.handle);
}

// index counts from 0, while the failure message prints it from 1.
struct DimsCase {
  Build build;
  const char* function;
  int index;
  std::vector<int> given;
  std::vector<int> passed;
};

// Missing trailing dimensions are filled with 1, which leaves the element count unchanged: qorg's
// index 4 has rank 7, so {8, 2, 3, 3, 3} gains two. Plain matrices, shapes already at or above the
// rank and indexes past the list pass through as given.
TEST(BridgeTable, PadsHypermatricesToTheirRank) {
  const std::vector<DimsCase> cases = {
      {Build::Linux, "topo", 18, {4, 99}, {4, 99, 1}},       // L with P = 1
      {Build::Linux, "topo", 16, {4, 1, 6}, {4, 1, 6}},      // Q with P = 1 keeps its shape
      {Build::Linux, "topo", 0, {1, 1}, {1, 1}},             // N, a plain matrix
      {Build::Linux, "topo", 12, {1, 6}, {1, 6}},            // E
      {Build::Linux, "qorg", 4, {8, 2, 3, 3, 3}, {8, 2, 3, 3, 3, 1, 1}},
      {Build::Linux, "qorg", 7, {1, 3}, {1, 3, 1}},
      {Build::Linux, "sizorg", 12, {2, 3}, {2, 3, 1}},
      {Build::Linux, "sizorg", 18, {1, 1}, {1, 1, 1, 1}},
      {Build::Windows, "sizorg", 20, {1, 1}, {1, 1}},        // theta
      {Build::Windows, "PSO_fit", 0, {3, 4}, {3, 4}},
      {Build::Linux, "topo", 18, {4, 99, 2, 2}, {4, 99, 2, 2}},  // more than the rank
      {Build::Linux, "topo", 25, {1, 1}, {1, 1}},            // past the argument list
  };
  for (const auto& c : cases) {
    const scihost::FunctionEntry* f = nullptr;
    for (const auto& g : scihost::FunctionTable(c.build))
      if (g.name == c.function) f = &g;
    ASSERT_NE(f, nullptr) << c.function;
    std::vector<int> passed;
    pk::scilab::PassedDims(*f, c.index, c.given, &passed);
    EXPECT_EQ(passed, c.passed) << c.function << " argument " << c.index + 1;
  }
}

TEST(BridgeTable, FollowsEachBuildsTable) {
  for (Build build : {Build::Linux, Build::Windows}) {
    const auto& names = scihost::FunctionNames(build);
    const auto functions = scihost::FunctionTable(build);
    // Fatal, because the loop indexes both tables with the same i.
    ASSERT_EQ(functions.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(functions[i].name, names[i]);
  }
  // The counts 20 and 22 sit at different positions, so an index is valid only for the build it
  // was taken from.
  EXPECT_EQ(scihost::FunctionTable(Build::Linux)[1].arguments, 20);
  EXPECT_EQ(scihost::FunctionTable(Build::Windows)[2].arguments, 22);
}

}  // namespace host_binding_test
