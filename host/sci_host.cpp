// The host's C++ side: values, argument layouts, plug-in loading and calls.
#include "sci_host.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "host_interface.h"
#include "host_state.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace scihost {

using detail::Host;
using detail::Variable;

namespace {

/// Product of dims with overflow reported as false.
bool CountOf(std::span<const int> dims, std::size_t* count) {
  // The empty product is 1, so a caller that wants no dimensions to mean no elements has to test
  // for that itself, as Value::Count does.
  std::size_t n = 1;
  for (int d : dims) {
    if (d < 0) return false;
    const auto ud = static_cast<std::size_t>(d);
    // Dividing first tests for overflow without causing it; the zero test avoids a division by
    // zero, and a zero dimension then simply makes the product 0.
    if (ud != 0 && n > std::numeric_limits<std::size_t>::max() / ud) return false;
    n *= ud;
  }
  *count = n;
  return true;
}

std::string ArgError(int k, const std::string& why) {
  return Host().fname + ": argument " + std::to_string(k) + ": " + why;
}

// Field names of a hypermatrix, stored as a 1 x 3 string vector: header,
// four name offsets, then one int per character.
void WriteFieldNames(int* f) {
  // The offsets are 1-based and accumulate the name lengths 2, 4 and 7, so f[4] to f[7] become 1,
  // 3, 7 and 14. The 13 characters fill f[8] to f[20], and one zero pads the block to 22 ints,
  // that is 11 whole words, which is what puts the dimension field at word 14.
  static constexpr const char* kNames[] = {"hm", "dims", "entries"};
  f[0] = detail::kTypeText;
  f[1] = 1;
  f[2] = 3;
  f[3] = 0;
  int at = 1, code = 8;
  f[4] = at;
  for (int i = 0; i < 3; ++i) {
    for (const char* c = kNames[i]; *c; ++c) f[code++] = static_cast<unsigned char>(*c);
    at += static_cast<int>(std::strlen(kNames[i]));
    f[5 + i] = at;
  }
  while (code < 22) f[code++] = 0;
}

}  // namespace

namespace detail {

// Has to agree with WriteLayout, which writes without any bounds check of its own: a change to one
// layout needs the same change in the other. The outputs are set only on success, and `why` only
// on failure.
bool LayoutBytes(const ArgView& a, std::size_t* bytes, Variable::Shape* shape, std::string* why) {
  if (a.kind == Value::Kind::Text) {
    // The margin of 8 keeps the end offset 1 + length, and the count of 6 header ints plus
    // characters, within an int.
    if (a.text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 8)) {
      *why = "string too long";
      return false;
    }
    *bytes = 4 * (6 + a.text.size());
    *shape = Variable::Shape::Text;
    return true;
  }
  const std::size_t n = a.dims.size();
  std::size_t count = 0;
  if (n < 2) {
    *why = "a real value needs at least two dimensions";
    return false;
  }
  if (!CountOf(a.dims, &count)) {
    *why = "negative or overflowing dimensions";
    return false;
  }
  // This match lets WriteLayout copy data.size() doubles while the header states the dimensions.
  if (count != a.data.size()) {
    *why = std::to_string(a.data.size()) + " values for " + std::to_string(count) + " elements";
    return false;
  }
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    *why = "more elements than a 32-bit count holds";
    return false;
  }
  if (n == 2) {
    *bytes = 16 + 8 * count;
    *shape = Variable::Shape::Matrix;
    return true;
  }
  // Header words, field names at word 3, dimension field at word o2 + 2,
  // data field at word o3 + 2.
  const std::size_t o3 = 12 + 2 + (n + 1) / 2;
  *bytes = 8 * (o3 + 4 + count);
  *shape = Variable::Shape::Hyper;
  return true;
}

// Expects a value that LayoutBytes accepted and an extent of at least the size it gave, starting
// at v->word. Ints and words overlay the same memory, so word w is int 2w.
void WriteLayout(const ArgView& a, Variable* v) {
  int* h = Ints(v->word);
  if (a.kind == Value::Kind::Text) {
    const std::size_t len = a.text.size();
    h[0] = kTypeText;
    h[1] = 1;
    h[2] = 1;
    h[3] = 0;
    h[4] = 1;
    // One past the last character, counted from 1: "abc" stores the offsets 1 and 4 and its
    // characters in h[6] to h[8].
    h[5] = 1 + static_cast<int>(len);
    for (std::size_t c = 0; c < len; ++c) h[6 + c] = static_cast<unsigned char>(a.text[c]);
    return;
  }
  const std::size_t count = a.data.size();
  const int N = static_cast<int>(count);
  if (a.dims.size() == 2) {
    h[0] = kTypeReal;
    h[1] = a.dims[0];
    h[2] = a.dims[1];
    h[3] = 0;
    v->rows = a.dims[0];
    v->cols = a.dims[1];
    // The four header ints take two words, so the doubles start at word 2; a 2 x 3 matrix fills 8
    // words, or 64 bytes. An empty matrix is its header alone.
    if (count) std::memcpy(Words() + v->word + 2, a.data.data(), 8 * count);
    return;
  }
  const int nd = static_cast<int>(a.dims.size());
  const int o2 = 12;
  // The dimension field takes two header words plus one word per two dimensions, rounded up. For 2
  // x 3 x 4, o3 is 12 + 2 + 2 = 16.
  const int o3 = o2 + 2 + (nd + 1) / 2;
  h[0] = kTypeHyper;
  h[1] = 3;
  h[2] = 1;
  // Field offsets are 1-based from word 3, so offset o lies at word o + 2. For 2 x 3 x 4 they are
  // 1, 12 and 16 with the end at 42: the dimensions begin at word 14, the data field at word 18,
  // and the value ends before word 44, matching the 352 bytes of LayoutBytes.
  h[3] = o2;
  h[4] = o3;
  h[5] = o3 + 2 + N;
  WriteFieldNames(h + 6);
  int* dim = h + 2 * (o2 + 2);
  dim[0] = kTypeInt;
  dim[1] = 1;
  dim[2] = nd;
  dim[3] = 4;  // 32-bit signed
  for (int d = 0; d < nd; ++d) dim[4 + d] = a.dims[static_cast<std::size_t>(d)];
  // An odd number of dimensions leaves half a word over; zeroing it keeps stale stack content out
  // of the value.
  if (nd % 2) dim[4 + nd] = 0;
  int* data = h + 2 * (o3 + 2);
  data[0] = kTypeReal;
  // The entries form an N x 1 column whatever the shape; the real dimensions are held only in the
  // field before.
  data[1] = N;
  data[2] = 1;
  data[3] = 0;
  if (count) std::memcpy(Words() + v->word + o3 + 4, a.data.data(), 8 * count);
}

// The order is fixed: the size must be known before Place can reserve the extent, and the extent
// must exist before WriteLayout fills it. A value that fails the check takes no stack space.
bool PlaceArgument(int k, const ArgView& a) {
  std::size_t bytes = 0;
  Variable::Shape shape = Variable::Shape::None;
  std::string why;
  if (!LayoutBytes(a, &bytes, &shape, &why)) {
    Fail(0, ArgError(k, why));
    return false;
  }
  Variable* v = nullptr;
  // No Fail is needed here, since Place records the failure itself.
  if (!Place(k, bytes, shape, &v)) return false;
  WriteLayout(a, v);
  return true;
}

VarView ViewOf(const ResultLocation& r) {
  VarView view;
  view.position = r.position;
  view.kind = r.kind;
  if (r.kind == Value::Kind::Text) {
    view.text = r.text;
    return view;
  }
  view.dims = std::span<const int>(r.dims, static_cast<std::size_t>(r.ndims));
  // The span points into the stack rather than at a copy, so it shows whatever is written there
  // later; VarView::Copy is the way to keep the values.
  view.data = std::span<const double>(detail::Words() + r.dataWord, r.count);
  return view;
}

std::string FunctionName(Build build, int number) {
  const auto& names = FunctionNames(build);
  return number >= 1 && static_cast<std::size_t>(number) <= names.size()
             ? names[static_cast<std::size_t>(number) - 1]
             : "function " + std::to_string(number);
}

bool StartCall(const std::string& fname, std::size_t argCount, int resultCount) {
  // Comes before the checks so that their failures are recorded in the new call's state and not
  // wiped with the old one.
  BeginCall(fname);
  if (resultCount < 0 || resultCount > kMaxResults) {
    Fail(0, fname + ": cannot ask for " + std::to_string(resultCount) + " results");
    return false;
  }
  if (argCount > static_cast<std::size_t>(kMaxPositions) - 1) {
    Fail(0, fname + ": too many arguments (" + std::to_string(argCount) + ")");
    return false;
  }
  Host().lhs = resultCount;
  return true;
}

bool EnterPlugin(int (*entry)(), int number, int argCount, const CallOptions& options) {
  State& host = Host();
  com_[PK_COM_FUNCTION] = number;
  // An argumentCount in the options changes only the number the plug-in is told, not what has been
  // placed on the stack.
  com_[PK_COM_RHS] = options.argumentCount.value_or(argCount);
  entry();
  // The entry's return value is ignored; success is judged by the host's flags. An error already
  // recorded is kept instead of being joined by this more general one.
  if (!host.failed && !host.gatewayCalled)
    Fail(0, host.fname + ": the library returned without calling the gateway");
  return !host.failed;
}

}  // namespace detail

Value Value::Scalar(double v) { return Matrix(1, 1, {v}); }

Value Value::Matrix(int rows, int cols, std::vector<double> data) {
  Value v;
  v.dims = {rows, cols};
  v.data = std::move(data);
  return v;
}

Value Value::Hyper(std::vector<int> dims, std::vector<double> data) {
  Value v;
  v.dims = std::move(dims);
  v.data = std::move(data);
  // Empty data asks for zeros: dims {2, 3, 4} give 24 of them. Negative or overflowing dims count
  // as 0, so the data stays empty and LayoutBytes refuses the value later.
  if (v.data.empty()) v.data.assign(v.Count(), 0.0);
  return v;
}

Value Value::Text(std::string s) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(s);
  return v;
}

std::size_t Value::Count() const {
  if (kind == Kind::Text || dims.empty()) return 0;
  std::size_t n = 0;
  return CountOf(dims, &n) ? n : 0;
}

// Indices are 0-based and the first one varies fastest: in a 2 x 3 value, {1, 2} reaches element 1
// + 2 * 2 = 5.
double& Value::At(std::initializer_list<int> index) {
  if (index.size() != dims.size()) throw std::out_of_range("Value::At: wrong number of indices");
  std::size_t linear = 0, stride = 1, d = 0;
  for (int i : index) {
    if (i < 0 || i >= dims[d]) throw std::out_of_range("Value::At: index outside the dimensions");
    linear += static_cast<std::size_t>(i) * stride;
    stride *= static_cast<std::size_t>(dims[d]);
    ++d;
  }
  // The vector can be shorter than the dimensions promise, since Matrix stores both unchecked.
  if (linear >= data.size()) throw std::out_of_range("Value::At: data shorter than dimensions");
  return data[linear];
}

double Value::At(std::initializer_list<int> index) const {
  return const_cast<Value*>(this)->At(index);
}

double VarView::At(std::initializer_list<int> index) const {
  if (kind == Value::Kind::Text || index.size() != dims.size())
    throw std::out_of_range("VarView::At: wrong number of indices");
  std::size_t linear = 0, stride = 1, d = 0;
  for (int i : index) {
    if (i < 0 || i >= dims[d])
      throw std::out_of_range("VarView::At: index outside the dimensions");
    linear += static_cast<std::size_t>(i) * stride;
    stride *= static_cast<std::size_t>(dims[d]);
    ++d;
  }
  if (linear >= data.size()) throw std::out_of_range("VarView::At: data shorter than dimensions");
  return data[linear];
}

Value VarView::Copy() const {
  Value v;
  v.kind = kind;
  if (kind == Value::Kind::Text) {
    v.text = std::string(text);
    return v;
  }
  v.dims.assign(dims.begin(), dims.end());
  // A single dimension becomes a column, {5} turning into {5, 1}, because LayoutBytes takes no
  // real value with fewer than two dimensions.
  if (v.dims.size() == 1) v.dims.push_back(1);
  v.data.assign(data.begin(), data.end());
  return v;
}

ArgView ArgView::Of(const Value& v) { return Of(VarView::Of(v)); }

// Copies no elements: dims and data still refer to the storage behind v, which has to outlive the
// ArgView.
ArgView ArgView::Of(const VarView& v) {
  ArgView a;
  a.kind = v.kind;
  a.dims = v.dims;
  a.data = v.data;
  a.text = v.text;
  return a;
}

VarView VarView::Of(const Value& v) {
  VarView view;
  view.kind = v.kind;
  view.dims = v.dims;
  view.data = v.data;
  view.text = v.text;
  return view;
}

std::size_t MaxStackBytes() { return detail::kStackMaxBytes; }

bool SetStackBytes(std::size_t bytes) {
  // The workspace keeps its variables where they are: the stack cannot shrink below them.
  if (bytes > detail::kStackMaxBytes || Host().inCall || bytes < Host().workspaceWords * 8)
    return false;
  // Rounds down to whole words, 1001 becoming 1000. This cannot cut into the workspace, whose size
  // in bytes is itself a multiple of 8.
  Host().capacityBytes = bytes / 8 * 8;
  return true;
}

std::size_t StackBytes() { return Host().capacityBytes; }

const std::vector<HostOp>& LastCallOps() { return Host().ops; }

std::unique_ptr<Plugin> Plugin::Open(const std::string& path, Build build, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<Plugin> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  std::unique_ptr<Plugin> plugin(new Plugin());
  plugin->build_ = build;
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module)
    return fail("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
  // Stored before the entry is looked up, so that a failed lookup destroys the plug-in and thereby
  // unloads the module.
  plugin->handle_ = reinterpret_cast<void*>(module);
  FARPROC entry = GetProcAddress(module, "phytokern_");
  if (!entry) return fail(path + " has no entry phytokern_");
  plugin->entry_ = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(entry));
#else
  // Clears any earlier error, so that the text read below belongs to this load.
  dlerror();
  // RTLD_NOW resolves all functions at load, so a missing symbol fails here and not in the middle
  // of a call; RTLD_LOCAL keeps the library's symbols from resolving references in libraries
  // loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return fail("cannot load " + path + ": " + (why ? why : "unknown error"));
  }
  plugin->handle_ = handle;
  void* entry = dlsym(handle, "phytokern_");
  if (!entry) return fail(path + " has no entry phytokern_");
  plugin->entry_ = reinterpret_cast<int (*)()>(entry);
#endif
  return plugin;
}

Plugin::~Plugin() {
  if (!handle_) return;
  // Must run before the unload, while the handle is still valid.
  ReleaseClock();
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

// The inverse of FunctionName: numbers are list positions counted from 1, which leaves 0 free to
// mean unknown.
int Plugin::FunctionNumber(std::string_view name) const {
  const auto& names = FunctionNames(build_);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i) + 1;
  return 0;
}

CallOutcome Plugin::CallNumber(int number, const std::vector<Value>& args, int resultCount,
                               const CallOptions& options) {
  std::vector<Arg> values;
  values.reserve(args.size());
  // The views borrow from `args`, which stays alive until the call has returned.
  for (const Value& v : args) values.emplace_back(ArgView::Of(v));
  std::vector<Value> results;
  CallOptions o = options;
  // Results are copied inside the sink because the views refer to stack memory that a later call
  // may overwrite. This sink and resultCount replace the ones in the caller's options.
  o.sink = [&](int, const VarView& r) { results.push_back(r.Copy()); };
  o.resultCount = resultCount;
  CallOutcome out = CallInWorkspace(number, values, {}, o);
  // Results gathered before a failure are dropped, so a failed outcome does not carry a partial
  // list.
  if (out.ok) out.results = std::move(results);
  return out;
}

CallOutcome Plugin::Call(std::string_view name, const std::vector<Value>& args, int resultCount) {
  const int number = FunctionNumber(name);
  // An unknown name is answered here, without entering the plug-in or changing the host's state,
  // so LastCallOps still shows the call before.
  if (number == 0) {
    CallOutcome out;
    out.message = std::string(name) + ": no such function in the " +
                  (build_ == Build::Windows ? "windows" : "linux") + " build";
    return out;
  }
  return CallNumber(number, args, resultCount);
}

}  // namespace scihost
