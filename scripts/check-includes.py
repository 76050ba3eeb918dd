#!/usr/bin/python3
"""Checks every #include of the tree's C and C++ files against the layers.

The rules are the README's: its table "Names and what each layer may include"
says which folders form a layer and what each layer may include, and the
table below it says which headers (and loader calls) each word of that table
covers. A file may include the files of its own layer folder, the folders its
row names and the headers of the words its row names; only a row that names
the platform's loader may call it. Includes between the tree's files must not
form a circle.

A breach that is known and still to be removed is listed, with the reason, in
the allow-list (scripts/include-breaches.txt): "<file> <include or call()>".
Every other breach fails the check; an entry of the list that is no longer a
breach is reported, to be removed. --strict ignores the list.

Usage: check-includes.py [--root DIR] [--readme FILE] [--allow FILE] [--strict]
Exit status 0 when the tree keeps to its layers, 1 when it does not, 2 when
the README's tables cannot be read.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys

LAYER_HEADING = "### Names and what each layer may include"
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".rc")
STANDARD_LIBRARY = "the standard library"

# The C++20 standard library's headers, and the C library's in their <cname> form.
STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
concepts condition_variable coroutine deque exception execution expected filesystem format
forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
iterator latch limits list locale map memory memory_resource mutex new numbers numeric
optional ostream queue random ranges ratio regex scoped_allocator semaphore set
shared_mutex source_location span sstream stack stdexcept stop_token streambuf string
string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal
cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())


class ReadmeError(Exception):
    pass


# ---------------------------------------------------------------- the README

def table_after(lines, start):
    """The rows (lists of cells) of the first Markdown table from line start."""
    rows = []
    i = start
    while i < len(lines) and not lines[i].lstrip().startswith("|"):
        i += 1
    while i < len(lines) and lines[i].lstrip().startswith("|"):
        cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
        if not all(re.fullmatch(r":?-+:?", c) for c in cells):
            rows.append(cells)
        i += 1
    return rows, i


def ticked(text):
    return re.findall(r"`([^`]+)`", text)


def split_items(cell):
    """The items of a "may include" cell: comma, semicolon or "and" separated;
    text up to a colon introduces the list and is not an item."""
    if ":" in cell.split("`")[0]:
        cell = cell.split(":", 1)[1]
    items = []
    for part in re.split(r"[,;]", cell):
        for item in re.split(r"\band\b", part):
            item = item.strip().rstrip(".").strip()
            if item:
                items.append(item)
    return items


class Word:
    def __init__(self, name, patterns, calls):
        self.name = name
        self.patterns = patterns
        self.calls = calls

    def covers(self, header):
        return any(fnmatch.fnmatchcase(header, p) for p in self.patterns)


class Layer:
    def __init__(self, title, folders, folder_refs, words):
        self.title = title
        self.folders = folders          # the units of this row
        self.folder_refs = folder_refs  # units its files may include
        self.words = words              # Word objects its files may include

    def may_call_loader(self):
        return any(w.calls for w in self.words)


def read_rules(readme_path):
    """Layers and words from the README's two tables."""
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        at = next(i for i, l in enumerate(lines) if l.strip() == LAYER_HEADING)
    except StopIteration:
        raise ReadmeError(f"{readme_path}: no section '{LAYER_HEADING}'")
    layer_rows, end = table_after(lines, at + 1)
    word_rows, _ = table_after(lines, end)
    if len(layer_rows) < 2 or layer_rows[0][:1] != ["Layer"] or "May include" not in layer_rows[0]:
        raise ReadmeError(f"{readme_path}: the layer table needs the columns Layer and May include")
    if len(word_rows) < 2 or word_rows[0][:1] != ["Word"]:
        raise ReadmeError(f"{readme_path}: the layer table must be followed by a table of its words "
                          "(columns Word, Covers)")
    words = {}
    for row in word_rows[1:]:
        name, covers = row[0], row[1] if len(row) > 1 else ""
        patterns, calls = [], []
        for t in ticked(covers):
            t = t.strip()
            if t.endswith("()"):
                calls.append(t[:-2])
            else:
                patterns.append(t.strip("<>"))
        if name == STANDARD_LIBRARY:
            patterns += sorted(STANDARD_HEADERS)
        if not patterns and not calls:
            raise ReadmeError(f"{readme_path}: the word '{name}' covers no header")
        words[name.lower()] = Word(name, patterns, calls)
    column = layer_rows[0].index("May include")
    layers = []
    for row in layer_rows[1:]:
        folders = [t for t in ticked(row[0]) if t.endswith("/")]
        if not folders:
            raise ReadmeError(f"{readme_path}: the layer '{row[0]}' names no folder")
        layers.append(Layer(row[0], folders, [], []))
    units = {f for layer in layers for f in layer.folders}
    for layer, row in zip(layers, layer_rows[1:]):
        for item in split_items(row[column] if column < len(row) else ""):
            refs = ticked(item)
            if refs and re.fullmatch(r"`[^`]+/`", item):
                if refs[0] not in units:
                    raise ReadmeError(f"{readme_path}: '{layer.title}' may include {item}, "
                                      "which is no layer's folder")
                layer.folder_refs.append(refs[0])
            elif item.lower() == "nothing":
                continue
            elif item.lower() in words:
                layer.words.append(words[item.lower()])
            else:
                raise ReadmeError(f"{readme_path}: '{layer.title}' may include '{item}', "
                                  "which is neither a folder of the table nor a word of the next one")
    return layers, list(words.values())


# ---------------------------------------------------------------- the sources

def tree_files(root):
    """The tree's files, as paths relative to root with '/' separators."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True).stdout
        files = [p for p in out.decode("utf-8", "surrogateescape").split("\0") if p]
        return sorted(p for p in files if os.path.isfile(os.path.join(root, p)))
    except (OSError, subprocess.CalledProcessError):
        found = []
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")]
            for name in filenames:
                found.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
        return sorted(found)


def is_source(path):
    name = path[:-3] if path.endswith(".in") else path
    return name.endswith(SOURCE_SUFFIXES)


def strip_comments(text, strings_too):
    """The text with comments (and, if asked, string and character literals)
    blanked out; newlines are kept, so line numbers stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'" and strings_too:
            raw = c == '"' and i > 0 and text[i - 1] == "R"
            if raw:
                m = re.match(r'"([^(\s]*)\(', text[i:])
                end = text.find(")" + (m.group(1) if m else "") + '"', i)
                j = n if end < 0 else end + len(m.group(1) if m else "") + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)


def includes_of(text):
    """(line, delimiter, name) of every #include."""
    found = []
    for m in INCLUDE.finditer(strip_comments(text, strings_too=False)):
        found.append((text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2).strip()))
    return found


def calls_of(text, names):
    """(line, name) of every call of one of names (with A/W/Ex variants)."""
    if not names:
        return []
    alternatives = "|".join(re.escape(n) for n in sorted(names, key=len, reverse=True))
    pattern = re.compile(r"(?<![\w.>:])(?:::)?(" + alternatives + r")(?:Ex)?[AW]?\s*\(")
    code = strip_comments(text, strings_too=True)
    code = re.sub(r"^[ \t]*#.*$", "", code, flags=re.M)
    return [(code.count("\n", 0, m.start()) + 1, m.group(1)) for m in pattern.finditer(code)]


# ---------------------------------------------------------------- the check

class Checker:
    def __init__(self, root, layers, words):
        self.root = root
        self.layers = layers
        self.words = words
        self.unit_layer = {f: layer for layer in layers for f in layer.folders}
        self.files = tree_files(root)
        self.by_suffix = {}
        for p in self.files:
            parts = p.split("/")
            for k in range(len(parts)):
                self.by_suffix.setdefault("/".join(parts[k:]), []).append(p)
        self.breaches = []   # (file, line, key, message)
        self.errors = []     # not allowed to be listed: circles, ambiguities, files in no layer
        self.edges = {}

    def unit_of(self, path):
        best = None
        for unit in self.unit_layer:
            if path.startswith(unit) and (best is None or len(unit) > len(best)):
                best = unit
        return best

    def resolve(self, path, delimiter, name):
        """The tree file an include names, or None for a header from outside."""
        if delimiter == '"':
            here = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
            if here in self.by_suffix and here in self.files:
                return here, None
        candidates = self.by_suffix.get(name.lstrip("./"), [])
        if len(candidates) == 1:
            return candidates[0], None
        if len(candidates) > 1:
            own = [c for c in candidates if self.unit_of(c) == self.unit_of(path)]
            if len(own) == 1:
                return own[0], None
            return None, f"{name} may be any of {', '.join(candidates)}"
        return None, None

    def check(self):
        loader_calls = sorted({c for w in self.words for c in w.calls})
        loader_words = [w for w in self.words if w.calls]
        for path in self.files:
            if not is_source(path):
                continue
            unit = self.unit_of(path)
            if unit is None:
                self.errors.append(f"{path}: in no layer of the README's table")
                continue
            layer = self.unit_layer[unit]
            with open(os.path.join(self.root, path), encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
            for line, delimiter, name in includes_of(text):
                target, ambiguity = self.resolve(path, delimiter, name)
                if ambiguity:
                    self.errors.append(f"{path}:{line}: ambiguous include: {ambiguity}")
                    continue
                if target is not None:
                    self.edges.setdefault(path, set()).add(target)
                    other = self.unit_of(target)
                    if other == unit or other in layer.folder_refs:
                        continue
                    where = f"layer {other}" if other else "no layer"
                    self.breaches.append((path, line, name,
                                          f"includes {target} ({where}), which {unit} may not"))
                    continue
                if any(w.covers(name) for w in layer.words):
                    continue
                named = [w.name for w in self.words if w.covers(name)]
                if named:
                    self.breaches.append((path, line, name,
                                          f"includes {name} ({' / '.join(named)}), which {unit} may not"))
                else:
                    self.breaches.append((path, line, name,
                                          f"includes {name}, which no word of the README's table covers"))
            if not layer.may_call_loader():
                for line, call in calls_of(text, loader_calls):
                    word = next(w.name for w in loader_words if call in w.calls)
                    self.breaches.append((path, line, call + "()",
                                          f"calls {call}() ({word}), which {unit} may not"))
        self.find_circles()

    def find_circles(self):
        """Every include circle, once, by Tarjan's strongly connected components."""
        index, low, on_stack, stack = {}, {}, set(), []
        counter = [0]
        components = []

        def connect(start):
            work = [(start, iter(sorted(self.edges.get(start, ()))))]
            index[start] = low[start] = counter[0]
            counter[0] += 1
            stack.append(start)
            on_stack.add(start)
            while work:
                node, children = work[-1]
                advanced = False
                for child in children:
                    if child not in index:
                        index[child] = low[child] = counter[0]
                        counter[0] += 1
                        stack.append(child)
                        on_stack.add(child)
                        work.append((child, iter(sorted(self.edges.get(child, ())))))
                        advanced = True
                        break
                    if child in on_stack:
                        low[node] = min(low[node], index[child])
                if advanced:
                    continue
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        top = stack.pop()
                        on_stack.discard(top)
                        component.append(top)
                        if top == node:
                            break
                    if len(component) > 1 or node in self.edges.get(node, ()):
                        components.append(sorted(component))

        for node in sorted(self.edges):
            if node not in index:
                connect(node)
        for component in components:
            self.errors.append("include circle: " + self.circle_path(component))

    def circle_path(self, component):
        """One circle through the component's first file, as a -> b -> a."""
        members = set(component)
        start = component[0]
        previous = {start: None}
        queue = [start]
        while queue:
            node = queue.pop(0)
            for child in sorted(self.edges.get(node, ())):
                if child == start:
                    path = [node]
                    while previous[path[-1]] is not None:
                        path.append(previous[path[-1]])
                    return " -> ".join(reversed(path)) + " -> " + start
                if child in members and child not in previous:
                    previous[child] = node
                    queue.append(child)
        return " -> ".join(component)


def read_allow_list(path):
    """{(file, key): line number} of the allow-list; '#' starts a comment."""
    entries = {}
    if not path or not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 2:
                raise ReadmeError(f"{path}:{number}: expected '<file> <include or call()>'")
            entries[(fields[0], fields[1])] = number
    return entries


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree to check")
    parser.add_argument("--readme", help="the README with the layer table (default: ROOT/README.md)")
    parser.add_argument("--allow", help="the allow-list (default: ROOT/scripts/include-breaches.txt)")
    parser.add_argument("--strict", action="store_true", help="ignore the allow-list")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    readme = args.readme or os.path.join(root, "README.md")
    allow_path = None if args.strict else (args.allow or os.path.join(root, "scripts",
                                                                       "include-breaches.txt"))
    try:
        layers, words = read_rules(readme)
        allowed = read_allow_list(allow_path)
    except ReadmeError as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    checker = Checker(root, layers, words)
    checker.check()
    failed = False
    used = set()
    known = 0
    for path, line, key, message in checker.breaches:
        if (path, key) in allowed:
            used.add((path, key))
            known += 1
            print(f"{path}:{line}: known breach: {message}")
            continue
        print(f"{path}:{line}: {message}", file=sys.stderr)
        failed = True
    for (path, key), number in sorted(allowed.items(), key=lambda e: e[1]):
        if (path, key) not in used:
            print(f"{allow_path}:{number}: warning: {path} {key} is no longer a breach: "
                  "remove it from the list", file=sys.stderr)
    for error in checker.errors:
        print(error, file=sys.stderr)
        failed = True
    sources = sum(1 for p in checker.files if is_source(p))
    edges = sum(len(v) for v in checker.edges.values())
    print(f"check-includes: {sources} files, {edges} includes between them, "
          f"{len(checker.breaches)} breaches ({known} known), {len(checker.errors)} other errors")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
