"""Checks that the built API reference documents every public name of the
package: each name of phytokern.__all__ is in the inventory Sphinx wrote
(objects.inv), under the role its kind gives (function, class, exception,
module, data), and its anchor is in the page the inventory points to.

Usage: check_reference.py HTML_DIR   (exit status 1 with the names missing)
"""

import html
import inspect
import os
import posixpath
import sys

from sphinx.util.inventory import InventoryFile


def role_of(obj):
    if inspect.ismodule(obj):
        return "py:module"
    if inspect.isclass(obj):
        return "py:exception" if issubclass(obj, BaseException) else "py:class"
    if callable(obj):
        return "py:function"
    return "py:data"


def missing(package, html_dir):
    """The names of package.__all__ the reference lacks, each with why."""
    with open(os.path.join(html_dir, "objects.inv"), "rb") as f:
        inventory = InventoryFile.load(f, "", posixpath.join)
    pages = {}
    out = []
    for name in package.__all__:
        full = f"{package.__name__}.{name}"
        role = role_of(getattr(package, name))
        entry = inventory.get(role, {}).get(full)
        if entry is None:
            out.append(f"{full}: no {role} entry in objects.inv")
            continue
        uri = entry[2]
        page, _, anchor = uri.partition("#")
        if page not in pages:
            with open(os.path.join(html_dir, page), encoding="utf-8") as f:
                pages[page] = f.read()
        if f'id="{html.escape(anchor or full)}"' not in pages[page]:
            out.append(f"{full}: {page} has no anchor {anchor or full}")
    return out


def main(html_dir):
    import phytokern
    absent = missing(phytokern, html_dir)
    for line in absent:
        print(line, file=sys.stderr)
    if absent:
        return 1
    print(f"{len(phytokern.__all__)} public names of phytokern, each in the API reference")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
