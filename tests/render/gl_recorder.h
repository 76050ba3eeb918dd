// A stand-in for the OpenGL entry points the rendering core calls: linked in
// place of libGL, every call is recorded with its arguments.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace test_support::gl_recorder {

/// One recorded call. Arguments are kept as doubles, which holds every
/// GLfloat, GLdouble, GLint and GLenum value exactly.
struct Call {
  std::string name;
  std::vector<double> args;

  bool operator==(const Call& other) const = default;
};

/// Shows a call as "name arg arg ..." in test failures.
void PrintTo(const Call& call, std::ostream* out);

/// Puts a marker (such as a window-port event) into the log between calls.
void Note(const std::string& name);
/// Every call since the last Clear, in order.
const std::vector<Call>& Calls();
void Clear();
/// The calls named name, in order.
std::vector<Call> Named(const std::string& name);
/// The calls' names, in order.
std::vector<std::string> Names();
/// The calls' names with their arguments, one line each ("glEnable 2929").
std::vector<std::string> Lines();

}  // namespace test_support::gl_recorder
