/*
 * Turns the geometry section of a parameter file from JSON into a Geometry and back into text, and
 * supplies the values used where the section is silent. Reading starts from a full default
 * Geometry held in a local, overlays what the JSON gives, and hands it to the caller only once the
 * whole section has been accepted. The helpers report bad input by throwing a message that names
 * the member's path; ReadGeometry catches it and returns it as text. Reading and writing share the
 * same name tables, so a word written is a word that can be read.
 */
#include "geometry.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace pk::grow {

namespace {

using nlohmann::json;

// Carries the message from whichever helper finds bad input straight up to ReadGeometry, so the
// helpers need no error results of their own.
struct Bad {
  std::string what;
};

// Indexed by the enumerator's value, both when naming a size and when ReadSize casts a found index
// back, so the order must match SizeName. ReadSize also has the count 7 written into its loop.
constexpr const char* kSizeNames[] = {"Y0", "Y1", "Z1", "Y2", "Z2", "Y3", "Y4"};
// Same rule as above for Draw: the order is the enum's, and ReadGeometry loops over 4 entries.
constexpr const char* kDrawNames[] = {"none", "internode", "leaf", "fruit"};

// A misspelt member is refused here; otherwise it would go unnoticed and its default would be
// used. The object test also lets callers use find on the value afterwards.
void OnlyKnown(const json& obj, const std::string& where, std::initializer_list<const char*> known) {
  if (!obj.is_object()) throw Bad{where + ": an object expected"};
  for (const auto& [name, value] : obj.items()) {
    (void)value;
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) throw Bad{where + ".\"" + name + "\": no such member"};
  }
}

// The fallback is for a missing key only: an explicit null is present, is no number, and is
// refused. The fallback itself isn't checked against the range.
double Number(const json& obj, const char* key, const std::string& where, double fallback, double lo, double hi) {
  const auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_number()) throw Bad{where + "." + key + ": a number expected"};
  const double v = it->get<double>();
  // Both bounds are allowed, so a bend of exactly 0 or 1 passes.
  if (!(std::isfinite(v) && v >= lo && v <= hi)) {
    char buf[128];
    std::snprintf(buf, sizeof buf, ": a number from %g to %g expected", lo, hi);
    throw Bad{where + "." + key + buf};
  }
  return v;
}

// Null yields the fallback, which covers a missing member as well, since the caller passes a null
// json for it. A given pair replaces size and scale together; one can't be given without the
// other.
SizeMap ReadSize(const json& j, const std::string& where, SizeMap fallback) {
  if (j.is_null()) return fallback;
  if (!j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_number())
    throw Bad{where + ": [SIZE, SCALE] expected, SIZE one of Y0, Y1, Z1, Y2, Z2, Y3, Y4"};
  SizeMap m;
  const std::string name = j[0].get<std::string>();
  bool found = false;
  for (int k = 0; k < 7; ++k)
    if (name == kSizeNames[k]) {
      m.size = static_cast<SizeName>(k);
      found = true;
    }
  if (!found) throw Bad{where + ": \"" + name + "\" is none of Y0, Y1, Z1, Y2, Z2, Y3, Y4"};
  m.scale = j[1].get<double>();
  if (!(std::isfinite(m.scale) && m.scale >= 0)) throw Bad{where + ": the scale is a finite number, 0 or more"};
  return m;
}

// Sets what depends on the drawing alone. Fruit gets no length or width here, because its size
// depends on the kind; both callers set it afterwards. Draw::None leaves the mesh empty.
OrganGeometry DefaultOrgan(int kind, Draw draw) {
  OrganGeometry o;
  o.kind = kind;
  o.draw = draw;
  o.type = kind + 1;
  switch (draw) {
    case Draw::Internode:
      o.mesh = "internode.smb";
      o.colour = {0.45, 0.32, 0.18};
      o.length = {SizeName::Y2, 1.0};
      o.width = {SizeName::Z2, 2.0};
      break;
    case Draw::Leaf:
      o.mesh = "leaf.smb";
      o.colour = {0.25, 0.6, 0.2};
      o.length = {SizeName::Y1, 8.0};
      o.width = {SizeName::Z1, 8.0};
      o.insertion = 55;
      break;
    case Draw::Fruit:
      o.mesh = "fruit.smb";
      o.colour = {0.8, 0.2, 0.15};
      o.insertion = 120;
      break;
    case Draw::None:
      break;
  }
  return o;
}

// Tries more digits until the text parses back to the same double, so 137.5 takes four digits
// ("137.5") and 90 takes one, written as "9e+01", which JSON also accepts. Seventeen digits are
// enough for any finite double.
std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  // The shortest text that reads back to v.
  for (int digits = 1; digits <= 17; ++digits) {
    char shortBuf[40];
    std::snprintf(shortBuf, sizeof shortBuf, "%.*g", digits, v);
    if (std::strtod(shortBuf, nullptr) == v) return shortBuf;
  }
  return buf;
}

}  // namespace

// The value must be a declared enumerator: it indexes the table unchecked.
const char* NameOf(SizeName s) { return kSizeNames[static_cast<int>(s)]; }
const char* NameOf(Draw d) { return kDrawNames[static_cast<int>(d)]; }

Geometry Geometry::Defaults() {
  Geometry g;
  // Positional, in the field order of AgeGeometry: elevation, bend, phyllotaxy, insertion.
  g.ages = {{90, 0, 137.5, 40}, {35, 0.15, 137.5, 45}, {25, 0.2, 144, 55},
            {10, 0.2, 144, 60}, {5, 0.2, 180, 65}, {0, 0.2, 180, 70}};
  g.organs.push_back(DefaultOrgan(1, Draw::Leaf));
  g.organs.push_back(DefaultOrgan(2, Draw::Internode));
  OrganGeometry fruit3 = DefaultOrgan(3, Draw::Fruit);
  fruit3.length = {SizeName::Y3, 0.4};
  fruit3.width = {SizeName::Y3, 0.3};
  OrganGeometry fruit4 = DefaultOrgan(4, Draw::Fruit);
  fruit4.mesh = "fruit.smb";
  fruit4.colour = {0.95, 0.8, 0.2};
  fruit4.length = {SizeName::Y4, 0.6};
  fruit4.width = {SizeName::Y4, 0.5};
  g.organs.push_back(fruit3);
  g.organs.push_back(fruit4);
  return g;
}

// j must not be negative, as only the upper end is clamped: with two entries, Age(5) gives
// ages[1]. The call on Defaults() goes one level deep, since its list is never empty.
AgeGeometry Geometry::Age(int j) const {
  if (ages.empty()) return Defaults().Age(j);
  return ages[static_cast<std::size_t>(std::min<int>(j, static_cast<int>(ages.size()) - 1))];
}

// The pointer refers into organs, so it holds only until that list changes or the Geometry goes
// away. A kind listed with "none" gives null just like one not listed.
const OrganGeometry* Geometry::Organ(int k) const {
  for (const OrganGeometry& o : organs)
    if (o.kind == k && o.draw != Draw::None) return &o;
  return nullptr;
}

// Any unit other than "m" and "mm" counts as centimetres.
double Geometry::Metres() const { return unit == "m" ? 1.0 : unit == "mm" ? 0.001 : 0.01; }

// On failure *out keeps its old value; on success *error isn't touched.
bool ReadGeometry(const json& section, Geometry* out, std::string* error) {
  try {
    const std::string where = "geometry";
    OnlyKnown(section, where, {"unit", "ages", "organs"});
    Geometry g = Geometry::Defaults();
    if (const auto it = section.find("unit"); it != section.end()) {
      if (!it->is_string() || (*it != "m" && *it != "cm" && *it != "mm"))
        throw Bad{"geometry.unit: \"m\", \"cm\" or \"mm\" expected"};
      g.unit = it->get<std::string>();
    }
    if (const auto it = section.find("ages"); it != section.end()) {
      if (!it->is_array() || it->empty() || it->size() > 6)
        throw Bad{"geometry.ages: a list of 1 to 6 ages expected"};
      // A second copy, because g.ages is cleared next. Members left out of entry j come from the
      // default of the same age, not from the entry before: an empty object as second entry gives
      // 35, 0.15, 137.5, 45.
      const Geometry defaults = Geometry::Defaults();
      g.ages.clear();
      for (std::size_t j = 0; j < it->size(); ++j) {
        const std::string w = "geometry.ages[" + std::to_string(j) + "]";
        const json& a = (*it)[j];
        OnlyKnown(a, w, {"elevation", "bend", "phyllotaxy", "insertion"});
        const AgeGeometry d = defaults.Age(static_cast<int>(j));
        g.ages.push_back({Number(a, "elevation", w, d.elevation, -90, 90), Number(a, "bend", w, d.bend, 0, 1),
                          Number(a, "phyllotaxy", w, d.phyllotaxy, -360, 360),
                          Number(a, "insertion", w, d.insertion, 0, 180)});
      }
    }
    if (const auto it = section.find("organs"); it != section.end()) {
      if (!it->is_array()) throw Bad{"geometry.organs: a list of organ kinds expected"};
      // Cleared even when the given list is empty, so an empty list draws no organs.
      g.organs.clear();
      for (std::size_t q = 0; q < it->size(); ++q) {
        const std::string w = "geometry.organs[" + std::to_string(q) + "]";
        const json& o = (*it)[q];
        OnlyKnown(o, w, {"kind", "draw", "type", "mesh", "colour", "length", "width", "insertion"});
        const auto kind = o.find("kind");
        // The integer test comes first so that the comparisons see a whole number; 2.0 is stored
        // as a float and is refused.
        if (kind == o.end() || !kind->is_number_integer() || *kind < 0 || *kind > 7)
          throw Bad{w + ".kind: an organ kind from 0 to 7 expected"};
        const int k = kind->get<int>();
        // Organ returns the first match, so a second entry of the same kind could never take
        // effect.
        for (const OrganGeometry& seen : g.organs)
          if (seen.kind == k) throw Bad{w + ".kind: kind " + std::to_string(k) + " given twice"};
        // An entry without "draw" is kept but not drawn.
        Draw draw = Draw::None;
        if (const auto d = o.find("draw"); d != o.end()) {
          bool found = false;
          for (int x = 0; x < 4; ++x)
            if (d->is_string() && *d == kDrawNames[x]) {
              draw = static_cast<Draw>(x);
              found = true;
            }
          if (!found) throw Bad{w + ".draw: \"none\", \"internode\", \"leaf\" or \"fruit\" expected"};
        }
        OrganGeometry og = DefaultOrgan(k, draw);
        // Kind 4 is sized by Y4, every other kind drawn as fruit by Y3, at scale 1 rather than the
        // scales in Defaults. "length" and "width" below may still replace these.
        if (draw == Draw::Fruit) og.length = og.width = {k == 4 ? SizeName::Y4 : SizeName::Y3, 1.0};
        if (const auto t = o.find("type"); t != o.end()) {
          if (!t->is_number_integer() || *t < -2147483647LL || *t > 2147483647LL)
            throw Bad{w + ".type: a whole number expected"};
          og.type = t->get<int>();
        }
        if (const auto m = o.find("mesh"); m != o.end()) {
          // A mesh that isn't a string becomes an empty name, which the test below refuses with
          // the same message.
          const std::string name = m->is_string() ? m->get<std::string>() : "";
          // Written as is into the .dsp and the parameter file: letters, digits, '.', '_', '-'.
          bool plain = !name.empty() && name.size() <= 64 && name != "." && name != "..";
          // The cast is needed because isalnum is undefined for negative char values, which
          // non-ASCII bytes can be.
          for (char c : name)
            plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
          if (!plain) throw Bad{w + ".mesh: a file name of letters, digits, '.', '_' and '-' expected"};
          og.mesh = name;
        }
        if (const auto c = o.find("colour"); c != o.end()) {
          if (!c->is_array() || c->size() != 3) throw Bad{w + ".colour: [red, green, blue] from 0 to 1 expected"};
          for (std::size_t x = 0; x < 3; ++x) {
            if (!(*c)[x].is_number() || !((*c)[x].get<double>() >= 0 && (*c)[x].get<double>() <= 1))
              throw Bad{w + ".colour: [red, green, blue] from 0 to 1 expected"};
            og.colour[x] = (*c)[x].get<double>();
          }
        }
        og.length = ReadSize(o.contains("length") ? o["length"] : json(), w + ".length", og.length);
        og.width = ReadSize(o.contains("width") ? o["width"] : json(), w + ".width", og.width);
        og.insertion = Number(o, "insertion", w, og.insertion, 0, 180);
        if (og.draw != Draw::None && og.mesh.empty()) og.mesh = DefaultOrgan(k, Draw::Fruit).mesh;
        g.organs.push_back(og);
      }
    }
    *out = std::move(g);
    return true;
  } catch (const Bad& bad) {
    *error = bad.what;
    return false;
  }
}

// Writes the defaults out too, so the text keeps its meaning if they change. The opening brace has
// no indent because it follows the member's name. The unit and mesh go in unescaped; the values
// ReadGeometry accepts need no escaping.
std::string WriteGeometry(const Geometry& g, const std::string& indent) {
  const std::string in = indent + "  ";
  std::string out = "{\n" + in + "\"unit\": \"" + g.unit + "\",\n" + in + "\"ages\": [";
  for (std::size_t j = 0; j < g.ages.size(); ++j) {
    const AgeGeometry& a = g.ages[j];
    out += (j ? ",\n" : "\n") + in + "  {\"elevation\": " + Num(a.elevation) + ", \"bend\": " + Num(a.bend) +
           ", \"phyllotaxy\": " + Num(a.phyllotaxy) + ", \"insertion\": " + Num(a.insertion) + "}";
  }
  out += (g.ages.empty() ? "]" : "\n" + in + "]") + std::string(",\n") + in + "\"organs\": [";
  for (std::size_t q = 0; q < g.organs.size(); ++q) {
    const OrganGeometry& o = g.organs[q];
    // An empty mesh is left out, since ReadGeometry refuses an empty name.
    out += (q ? ",\n" : "\n") + in + "  {\"kind\": " + std::to_string(o.kind) + ", \"draw\": \"" +
           kDrawNames[static_cast<int>(o.draw)] + "\", \"type\": " + std::to_string(o.type) +
           (o.mesh.empty() ? "" : ", \"mesh\": \"" + o.mesh + "\"") + ", \"colour\": [" + Num(o.colour[0]) +
           ", " + Num(o.colour[1]) + ", " + Num(o.colour[2]) + "], \"length\": [\"" + NameOf(o.length.size) +
           "\", " + Num(o.length.scale) + "], \"width\": [\"" + NameOf(o.width.size) + "\", " +
           Num(o.width.scale) + "], \"insertion\": " + Num(o.insertion) + "}";
  }
  out += (g.organs.empty() ? "]" : "\n" + in + "]") + std::string("\n") + indent + "}";
  return out;
}

}  // namespace pk::grow
