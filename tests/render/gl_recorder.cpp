/*
 * Defines OpenGL functions that draw nothing and keep no GL state, but append their name and
 * arguments to one log shared by the whole program. Markers from Note go into the same log, so
 * their order relative to the GL calls can be checked. The log grows until Clear, so a test that
 * wants only its own calls must clear it first.
 */
#include "gl_recorder.h"

#include <GL/gl.h>

#include <utility>
#include <sstream>

namespace test_support::gl_recorder {
namespace {

// A local static is built on first use, so a call made during the start-up of another source file
// still finds a log.
std::vector<Call>& Log() {
  static std::vector<Call> calls;
  return calls;
}

// The casts are needed because braces refuse an implicit int to double conversion. Without
// arguments, as for glEnd, the list is empty.
template <typename... Arg>
void Record(const char* name, Arg... args) {
  Log().push_back({name, {static_cast<double>(args)...}});
}

// Copies the values at once, so the caller may reuse its array afterwards; values must point to at
// least count floats.
void RecordArray(const char* name, const GLfloat* values, int count) {
  Call call{name, {}};
  for (int i = 0; i < count; ++i) call.args.push_back(static_cast<double>(values[i]));
  Log().push_back(std::move(call));
}

}  // namespace

void Note(const std::string& name) { Log().push_back({name, {}}); }

// This is the live log, not a snapshot: later calls show up in it and Clear empties it. Copy it to
// compare before and after.
const std::vector<Call>& Calls() { return Log(); }

void Clear() { Log().clear(); }

// Returns copies, which stay valid after Clear; an unknown name gives an empty list.
std::vector<Call> Named(const std::string& name) {
  std::vector<Call> found;
  for (const Call& call : Log()) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Call& call : Log()) names.push_back(call.name);
  return names;
}

void PrintTo(const Call& call, std::ostream* out) {
  const auto precision = out->precision(17);
  *out << call.name;
  for (double arg : call.args) *out << ' ' << arg;
  out->precision(precision);
}

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (const Call& call : Log()) {
    std::ostringstream line;
    PrintTo(call, &line);
    lines.push_back(line.str());
  }
  return lines;
}

}  // namespace test_support::gl_recorder

using test_support::gl_recorder::Record;
using test_support::gl_recorder::RecordArray;

extern "C" {

void glBegin(GLenum mode) { Record("glBegin", mode); }
void glEnd() { Record("glEnd"); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { Record("glVertex3f", x, y, z); }
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) { Record("glNormal3f", x, y, z); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { Record("glColor3f", r, g, b); }
void glLoadIdentity() { Record("glLoadIdentity"); }
void glMatrixMode(GLenum mode) { Record("glMatrixMode", mode); }
void glPushMatrix() { Record("glPushMatrix"); }
void glPopMatrix() { Record("glPopMatrix"); }
// The sixteen values are logged in memory order, which OpenGL reads column by column.
void glMultMatrixf(const GLfloat* m) { RecordArray("glMultMatrixf", m, 16); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { Record("glTranslatef", x, y, z); }
void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) { Record("glRotatef", angle, x, y, z); }
void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  Record("glOrtho", l, r, b, t, n, f);
}
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  Record("glViewport", x, y, w,
                        h);
}
void glClear(GLbitfield mask) { Record("glClear", mask); }
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { Record("glClearColor", r, g, b, a); }
void glClearDepth(GLclampd depth) { Record("glClearDepth", depth); }
void glDepthFunc(GLenum func) { Record("glDepthFunc", func); }
void glEnable(GLenum cap) { Record("glEnable", cap); }
void glDisable(GLenum cap) { Record("glDisable", cap); }
void glShadeModel(GLenum mode) { Record("glShadeModel", mode); }
void glHint(GLenum target, GLenum mode) { Record("glHint", target, mode); }
// Four values are read whatever pname is, so params must point to four floats, as it does for a
// light's colours and position.
void glLightfv(GLenum light, GLenum pname, const GLfloat* params) {
  Record("glLightfv", light, pname, params[0], params[1], params[2], params[3]);
}
void glColorMaterial(GLenum face, GLenum mode) {
  Record("glColorMaterial", face, mode);
}
void glPolygonMode(GLenum face, GLenum mode) {
  Record("glPolygonMode", face, mode);
}
void glFinish() { Record("glFinish"); }

}  // extern "C"
