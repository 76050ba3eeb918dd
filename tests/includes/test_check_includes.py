"""scripts/check-includes.py on small trees of its own."""
import pathlib
import textwrap
import types

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes.py"
# The script's name is not a module name: it is run into a module of its own.
check_includes = types.ModuleType("check_includes")
check_includes.__file__ = str(SCRIPT)
exec(compile(SCRIPT.read_text(encoding="utf-8"), str(SCRIPT), "exec"), check_includes.__dict__)

README = """\
# A tree

### Names and what each layer may include

| Layer | Names | May include |
|---|---|---|
| `contract/` | C names | nothing |
| `lib/` | `lib` | `contract/`, the standard library, the platform's loader |
| front ends (`app/`, `tool/`) | `app` | `lib/`, the standard library |
| tests (`tests/`) | `lib_test` | what they test: `lib/`, `app/`; GoogleTest, the standard library, the platform's loader |

| Word | Covers |
|---|---|
| the standard library | the C++ standard library's headers |
| the platform's loader | `dlfcn.h`, `windows.h`, and the calls `dlopen()`, `LoadLibrary()` |
| GoogleTest | `gtest/*` |

Prose after the tables.
"""

CLEAN = {
    "contract/contract.h": "#pragma once\nint stack_[1];\n",
    "lib/lib.h": '#pragma once\n#include <vector>\n#include "contract.h"\n',
    "lib/lib.cpp": '#include "lib.h"\n#include <dlfcn.h>\nvoid* Open() { return dlopen("x", 0); }\n',
    "app/main.cpp": '#include "lib/lib.h"\n#include <string>\n// dlopen("y") in a comment\n'
                    'const char* kWhy = "dlopen(z) in a string";\nint main() {}\n',
    "tool/main.cpp": '#include "lib.h"\nint main() {}\n',
    "tests/lib_test.cpp": '#include <gtest/gtest.h>\n#include <dlfcn.h>\n#include "lib.h"\n',
    "notes.txt": '#include "anything.h"\n',
}


def make_tree(root, files, readme=README):
    (root / "README.md").write_text(readme)
    for path, text in files.items():
        p = root / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)


def run(root, capsys, allow=None, *extra):
    args = ["--root", str(root), *extra]
    if allow is not None:
        (root / "allow.txt").write_text(textwrap.dedent(allow))
        args += ["--allow", str(root / "allow.txt")]
    status = check_includes.main(args)
    out = capsys.readouterr()
    return status, out.out + out.err


def test_a_tree_that_keeps_to_its_layers_passes(tmp_path, capsys):
    make_tree(tmp_path, CLEAN)
    status, out = run(tmp_path, capsys)
    assert status == 0, out
    assert "6 files, 5 includes between them, 0 breaches" in out


@pytest.mark.parametrize("path, text, message", [
    ("lib/lib.cpp", '#include "app/main.cpp"\n', "lib/lib.cpp:1: includes app/main.cpp (layer app/), which lib/ may not"),
    ("tool/main.cpp", '#include "app/main.cpp"\n', "includes app/main.cpp (layer app/), which tool/ may not"),
    ("contract/contract.h", "#include <cstdio>\n", "includes cstdio (the standard library), which contract/ may not"),
    ("app/main.cpp", "#include <string>\n#include <dlfcn.h>\n",
     "app/main.cpp:2: includes dlfcn.h (the platform's loader), which app/ may not"),
    ("app/main.cpp", "int f() { return ::LoadLibraryA(0) != 0; }\n",
     "app/main.cpp:1: calls LoadLibrary() (the platform's loader), which app/ may not"),
    ("app/main.cpp", '#include "unknown.h"\n', "includes unknown.h, which no word of the README's table covers"),
    ("loose/file.cpp", "int x;\n", "loose/file.cpp: in no layer of the README's table"),
])
def test_each_breach_fails_with_its_place_and_reason(tmp_path, capsys, path, text, message):
    make_tree(tmp_path, {**CLEAN, path: text})
    status, out = run(tmp_path, capsys)
    assert status == 1
    assert message in out


def test_an_include_circle_fails_file_by_file(tmp_path, capsys):
    files = {**CLEAN,
             "lib/a.h": '#include "b.h"\n', "lib/b.h": '#include "c.h"\n', "lib/c.h": '#include "a.h"\n',
             "lib/self.h": '#include "self.h"\n'}
    make_tree(tmp_path, files)
    status, out = run(tmp_path, capsys)
    assert status == 1
    assert "include circle: lib/a.h -> lib/b.h -> lib/c.h -> lib/a.h" in out
    assert "include circle: lib/self.h -> lib/self.h" in out


def test_the_allow_list_tolerates_exactly_its_entries(tmp_path, capsys):
    files = {**CLEAN, "app/main.cpp": '#include <dlfcn.h>\nvoid* p = dlopen("x", 0);\n'}
    make_tree(tmp_path, files)
    both = "# known\napp/main.cpp dlfcn.h  # the loader moves to lib/\napp/main.cpp dlopen()\n"
    status, out = run(tmp_path, capsys, both)
    assert status == 0, out
    assert "2 breaches (2 known)" in out
    status, out = run(tmp_path, capsys, "app/main.cpp dlfcn.h\n")
    assert status == 1 and "calls dlopen()" in out
    status, out = run(tmp_path, capsys, both + "tool/main.cpp dlfcn.h\n")
    assert status == 0
    assert "warning: tool/main.cpp dlfcn.h is no longer a breach: remove it from the list" in out
    status, out = run(tmp_path, capsys, both, "--strict")
    assert status == 1 and "known breach" not in out


@pytest.mark.parametrize("old, new, message", [
    ("`lib/`, the standard library |", "`lib/`, the kitchen sink |",
     "'front ends (`app/`, `tool/`)' may include 'the kitchen sink', which is neither a folder"),
    ("`lib/`, the standard library |", "`lib/`, `nowhere/`, the standard library |",
     "may include `nowhere/`, which is no layer's folder"),
    ("| Word | Covers |", "Words:", "must be followed by a table of its words"),
    ("| GoogleTest | `gtest/*` |", "| GoogleTest | Google's |", "the word 'GoogleTest' covers no header"),
])
def test_the_readme_tables_are_read_strictly(tmp_path, capsys, old, new, message):
    assert old in README
    make_tree(tmp_path, CLEAN, README.replace(old, new))
    status, out = run(tmp_path, capsys)
    assert status == 2
    assert message in out


def test_the_projects_own_tree_keeps_to_its_readme():
    root = SCRIPT.parents[1]
    assert check_includes.main(["--root", str(root)]) == 0
