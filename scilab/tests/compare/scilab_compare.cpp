// Runs the same requests through phytokern-call and through the toolbox in
// scilab-cli, and requires the same outcome: the same results element for
// element, with the shapes Scilab gives them (trailing singleton dimensions
// dropped, empty arrays as []), or the same error message.
//
// usage: scilab_compare --call PHYTOKERN_CALL --scilab SCILAB_CLI
//                       --toolbox DIR --work DIR REQUEST.json...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "request.h"
#include "sce_values.h"
#include "sci_host.h"

namespace fs = std::filesystem;
using scihost::Value;

namespace {

// One request with what phytokern-call made of it. callOk decides which of the other fields
// counts: expected holds the parsed results when it is true, callError the trimmed message when it
// is false.
struct Case {
  // The request's path without directory and extension. It names the case's files in the work
  // directory, so requests need distinct stems even when they come from different directories.
  std::string file;
  pk::call::Request request;
  bool callOk = false;
  std::vector<Value> expected;
  std::string callError;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The dimensions Scilab reports for a value the host returned.
std::vector<int> AsScilabSees(const Value& v) {
  // Dimensions {2, 3, 1, 1} become {2, 3}, while {5, 1} stays, because the first two are kept even
  // when they are 1. An empty {0, 3} becomes {0, 0}.
  std::vector<int> d = v.dims;
  if (v.Count() == 0) return {0, 0};
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

/// A comma-separated list as a space-separated one.
std::string Words(std::string s) {
  // Scilab's clear takes names separated by blanks, so "a1, a2 r1" becomes "a1  a2 r1"; the blank
  // after the comma stays.
  for (char& ch : s)
    if (ch == ',') ch = ' ';
  return s;
}

// Compares the bits, so 0.0 and -0.0 differ although == calls them equal. Two NaNs match whatever
// their payload, which the script's %nan could not carry over anyway.
bool SameReal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Reads what pk_write in the generated script wrote.
bool ReadScilabResults(const fs::path& p, std::vector<Value>* out) {
  std::ifstream in(p, std::ios::binary);
  // Reads eight bytes straight into a double, which fits pk_write's little-endian "dl" format on a
  // little-endian machine.
  auto next = [&](double* v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(v), 8)); };
  double count = 0;
  // A file that ends early gives false at the read that runs short, and *out then holds the
  // results completed before it.
  if (!next(&count)) return false;
  // The layout is the number of results, then for each its number of dimensions, the dimensions
  // and the elements, all as doubles. A single 2 x 3 matrix is 1, 2, 2, 3 and six elements, ten
  // doubles in all.
  for (int k = 0; k < static_cast<int>(count); ++k) {
    double n = 0;
    if (!next(&n)) return false;
    Value v;
    for (int i = 0; i < static_cast<int>(n); ++i) {
      double d = 0;
      if (!next(&d)) return false;
      v.dims.push_back(static_cast<int>(d));
    }
    // For an empty value this leaves nothing to read, matching pk_write, which writes no elements
    // then.
    v.data.resize(v.Count());
    for (double& x : v.data)
      if (!next(&x)) return false;
    out->push_back(std::move(v));
  }
  return true;
}

// Strips the end of the text alone, so the line break after a printed message does not count as a
// difference.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Works in three passes: phytokern-call runs once per request, one generated script then runs all
// requests in a single Scilab session, and last the outcomes are compared. Returns 0 when all
// agree, 1 on a mismatch or when scilab-cli fails, and 2 on wrong usage, a bad request or
// unreadable phytokern-call output.
int main(int argc, char** argv) {
  std::string call, scilab, toolbox, work;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option takes the argument after it. As the last argument it has none to take and ends up
    // among the files.
    if (a == "--call" && i + 1 < argc) call = argv[++i];
    else if (a == "--scilab" && i + 1 < argc) scilab = argv[++i];
    else if (a == "--toolbox" && i + 1 < argc) toolbox = argv[++i];
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
    else files.push_back(a);
  }
  if (call.empty() || scilab.empty() || toolbox.empty() || work.empty() || files.empty()) {
    std::cerr << "usage: scilab_compare --call PATH --scilab PATH --toolbox DIR --work DIR "
                 "REQUEST.json...\n";
    return 2;
  }
  // Must come before the first command, since the shell does not create the directory it redirects
  // into.
  fs::create_directories(work);

  std::vector<Case> cases;
  for (const auto& f : files) {
    Case c;
    c.file = fs::path(f).stem().string();
    std::string error;
    if (!pk::call::ParseRequest(ReadFile(f), &c.request, &error)) {
      std::cerr << f << ": " << error << "\n";
      return 2;
    }
    const fs::path out = fs::path(work) / (c.file + ".call.json");
    const fs::path err = fs::path(work) / (c.file + ".call.err");
    // The shell does the redirecting, and the quotes keep paths with spaces whole. The two streams
    // go to separate files because one is parsed as results and the other compared as a message.
    const std::string cmd = "\"" + call + "\" < \"" + f + "\" > \"" + out.string() + "\" 2> \"" +
                            err.string() + "\"";
    const int status = std::system(cmd.c_str());
    // A nonzero status is an outcome to compare, not a reason to stop: Scilab has to refuse the
    // same request.
    c.callOk = status == 0;
    if (c.callOk) {
      if (!pk::call::ParseResults(ReadFile(out), &c.expected, &error)) {
        std::cerr << c.file << ": phytokern-call output: " << error << "\n";
        return 2;
      }
    } else {
      c.callError = Trim(ReadFile(err));
      // The program's own name in front of the message has no counterpart in Scilab's lasterror(),
      // so it is cut off before the comparison.
      const std::string prefix = "phytokern-call: ";
      if (c.callError.rfind(prefix, 0) == 0) c.callError.erase(0, prefix.size());
    }
    cases.push_back(std::move(c));
  }

  const fs::path script = fs::path(work) / "compare.sce";
  {
    // The enclosing block closes the stream at its end, so the whole script is on disk before
    // scilab-cli reads it.
    std::ofstream s(script);
    // pk_write must write what ReadScilabResults reads, in the same order; change the two
    // together. matrix(v, 1, -1) flattens a value to one row, and the size test skips that step
    // for empty values.
    s << "funcprot(0);\n"
         "function pk_write(path, r)\n"
         "  fd = mopen(path, \"wb\");\n"
         "  mput(length(r), \"dl\", fd);\n"
         "  for k = 1:length(r)\n"
         "    v = r(k); d = size(v);\n"
         "    mput(length(d), \"dl\", fd); mput(d, \"dl\", fd);\n"
         "    if size(v, \"*\") > 0 then mput(matrix(v, 1, -1), \"dl\", fd); end\n"
         "  end\n"
         "  mclose(fd);\n"
         "endfunction\n"
         "addinter(\"" << toolbox << "/lib/libphytokern_bridge.so\", \"phytokern_test_gateway\", \"phytokern_fixclock\");\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const auto& r = c.request;
      const std::string base = (fs::path(work) / c.file).string();
      s << "// " << c.file << "\n";
      // The cases share one session, so loading the toolbox ahead of the first is enough.
      if (i == 0) s << "exec(\"" << toolbox << "/loader.sce\", -1);\n";
      // Called for each case, with or without a seed, so that no case runs under the setting made
      // for an earlier one.
      if (r.seed) s << "phytokern_fixclock(" << *r.seed << ");\n";
      else s << "phytokern_fixclock();\n";
      std::string args, outs;
      for (std::size_t k = 0; k < r.args.size(); ++k) {
        std::string name = "a";
        name += std::to_string(k + 1);
        s << pk::scilab::SceAssign(name, r.args[k]);
        if (k) args += ", ";
        args += name;
      }
      for (int k = 0; k < r.results; ++k) {
        if (k) outs += ", ";
        outs += "r";
        outs += std::to_string(k + 1);
      }
      // The Windows build's functions that the Linux build has too are
      // topo_windows, qorg_windows and sizorg_windows in Scilab.
      std::string function = r.function;
      if (r.build == scihost::Build::Windows && function != "PSO_fit") function += "_windows";
      // A call that succeeds leaves a .sci.bin file and one that raises an error leaves a .sci.err
      // file; the comparison tells the outcomes apart by these. The catch also lets the remaining
      // cases run, and clear keeps this case's variables out of the next.
      s << "try\n  [" << outs << "] = " << function << "(" << args << ");\n"
        << "  pk_write(\"" << base << ".sci.bin\", list(" << outs << "));\n"
        << "catch\n  mputl(lasterror(), \"" << base << ".sci.err\");\nend\n"
        << "clear " << Words(args + " " + outs) << ";\n";
    }
    s << "exit(0);\n";
  }
  for (const Case& c : cases) {
    // Outcomes are judged by which file exists, so one left over from an earlier run in the same
    // directory would pass for this run's.
    fs::remove(fs::path(work) / (c.file + ".sci.bin"));
    fs::remove(fs::path(work) / (c.file + ".sci.err"));
  }
  const std::string run = "\"" + scilab + "\" -nwni -quit -f \"" + script.string() + "\" > \"" +
                          (fs::path(work) / "compare.log").string() + "\" 2>&1";
  if (std::system(run.c_str()) != 0) {
    std::cerr << "scilab-cli failed; see " << (fs::path(work) / "compare.log").string() << "\n"
              << ReadFile(fs::path(work) / "compare.log");
    return 1;
  }

  int failures = 0;
  for (const Case& c : cases) {
    const fs::path bin = fs::path(work) / (c.file + ".sci.bin");
    const fs::path err = fs::path(work) / (c.file + ".sci.err");
    // Counts and prints the mismatch but does not leave the loop; the caller must follow it with
    // continue or break where the rest makes no sense.
    auto fail = [&](const std::string& why) {
      ++failures;
      std::cout << "MISMATCH " << c.file << ": " << why << "\n";
    };
    if (!c.callOk) {
      if (!fs::exists(err)) {
        fail("phytokern-call refused (" + c.callError + ") but Scilab returned results");
        continue;
      }
      const std::string got = Trim(ReadFile(err));
      // Scilab names the Windows build's topo, qorg and sizorg *_windows, and
      // says their messages under that name.
      std::string expected = c.callError;
      // For a Windows request a message starting "topo: " is expected to start "topo_windows: ". A
      // message without the function's name in front is compared unchanged.
      const std::string own = c.request.function + ": ";
      if (c.request.build == scihost::Build::Windows && c.request.function != "PSO_fit" &&
          expected.compare(0, own.size(), own) == 0)
        expected = c.request.function + "_windows: " + expected.substr(own.size());
      if (got != expected) fail("error \"" + got + "\", expected \"" + expected + "\"");
      else std::cout << "same error " << c.file << ": " << got << "\n";
      continue;
    }
    std::vector<Value> got;
    // Covers both a missing and a truncated file. The reason shown is Scilab's error text, or "?"
    // when there is none either.
    if (!fs::exists(bin) || !ReadScilabResults(bin, &got)) {
      fail("Scilab gave no results: " + (fs::exists(err) ? Trim(ReadFile(err)) : "?"));
      continue;
    }
    // Has to precede the loop below, which runs over got and indexes c.expected with the same k.
    if (got.size() != c.expected.size()) {
      fail(std::to_string(got.size()) + " results, expected " + std::to_string(c.expected.size()));
      continue;
    }
    std::size_t elements = 0;
    bool same = true;
    for (std::size_t k = 0; k < got.size() && same; ++k) {
      const Value& e = c.expected[k];
      // Dimensions are settled before the elements because the inner loop runs over e.data and
      // uses the same index in got[k].data.
      if (got[k].dims != AsScilabSees(e)) {
        fail("result " + std::to_string(k + 1) + " has other dimensions");
        same = false;
        break;
      }
      for (std::size_t i = 0; i < e.data.size(); ++i) {
        if (!SameReal(got[k].data[i], e.data[i])) {
          // Results are numbered from 1 as in Scilab, elements from 0 in storage order.
          fail("result " + std::to_string(k + 1) + " element " + std::to_string(i) + ": " +
               pk::scilab::SceReal(got[k].data[i]) + ", expected " + pk::scilab::SceReal(e.data[i]));
          // Also ends the loop over the results, so a case reports its first difference and no
          // more.
          same = false;
          break;
        }
      }
      elements += e.data.size();
    }
    if (same)
      std::cout << "same results " << c.file << ": " << got.size() << " results, " << elements
                << " elements\n";
  }
  return failures ? 1 : 0;
}
