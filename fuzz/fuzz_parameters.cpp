// Parameter files: any bytes give a plant or a message. A file that reads is
// strict JSON with only the plant's members, each named once; a plant that
// validates lays out topo's 19 arguments and writes back to the same plant.
//
// An input may carry a topo request after a line "--request--": it is written
// as request.json into a folder of the target's own, where a "request" path
// of the parameter file resolves.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "plant.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/fuzz_parameters.XXXXXX";
    const char* made = mkdtemp(name);
    fuzz::Check(made != nullptr, "a folder for the request file");
    return std::string(made);
  }();
  return folder;
}

// Counts the members of each object as they are read, to see a repeated one.
struct Members : nlohmann::json_sax<nlohmann::json> {
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    repeated = repeated || !open.back().insert(name).second;
    return true;
  }
  bool end_object() override {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

bool OnlyKnown(const nlohmann::json& obj, std::initializer_list<const char*> known) {
  for (const auto& [name, value] : obj.items()) {
    (void)value;
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) return false;
  }
  return true;
}

// What a strict reader must have refused, had the file been accepted.
bool Strict(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  Members members;
  if (!nlohmann::json::sax_parse(text, &members) || members.repeated) return false;
  const nlohmann::json j = nlohmann::json::parse(text);
  if (!j.is_object() || !OnlyKnown(j, {"build", "topo", "amounts", "sizes"})) return false;
  const nlohmann::json& t = j.at("topo");
  if (t.contains("request")) {
    if (t.size() != 1) return false;
  } else if (!OnlyKnown(t, {"N", "P", "S", "T", "X", "G", "phi", "psi", "omega", "tau", "E", "delta0",
                            "delta1", "rho", "Q", "R", "L"})) {
    return false;
  }
  const nlohmann::json& a = j.at("amounts");
  return OnlyKnown(a, {"lambda", "q", "weights"}) && OnlyKnown(a.at("weights"), {"strength", "expansion"}) &&
         OnlyKnown(j.at("sizes"), {"r0", "r2", "r3", "r4", "e1", "c1", "e2", "c2", "theta", "phi"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view request;
  constexpr std::string_view kSeparator = "\n--request--\n";
  if (const std::size_t at = text.find(kSeparator); at != std::string_view::npos) {
    request = text.substr(at + kSeparator.size());
    text = text.substr(0, at);
  }
  const std::string path = Folder() + "/request.json";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(request.data(), 1, request.size(), f);
    std::fclose(f);
  }
  pk::plant::Plant plant;
  std::string error;
  if (!pk::plant::Parse(text, Folder(), &plant, &error)) {
    fuzz::Check(!error.empty(), "a refused parameter file says why");
    return 0;
  }
  fuzz::Check(Strict(text), "an accepted file is strict JSON with only the plant's members");
  if (!pk::plant::Validate(plant, &error)) {
    fuzz::Check(!error.empty(), "an invalid plant says why");
    return 0;
  }
  fuzz::Check(plant.N() >= 1 && plant.N() <= 60 && plant.P() >= 1 && plant.P() <= 6 && plant.S() >= 1,
              "counts in range");
  fuzz::Check(pk::plant::TopoArgs(plant).size() == 19, "topo gets its 19 arguments");
  pk::plant::Plant back;
  fuzz::Check(pk::plant::Parse(pk::plant::Write(plant), ".", &back, &error) && back == plant,
              "a valid plant writes back to itself");
  return 0;
}
