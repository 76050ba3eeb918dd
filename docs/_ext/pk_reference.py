"""Pages made from the package itself, so that they cannot drift from it.

.. package-reference:: phytokern
    Every name of the package's __all__, by kind (functions, classes,
    exceptions, modules, data): a summary table, then each one documented by
    autodoc from its docstring. A name added to __all__ appears without an
    edit of the pages.

.. parameter-table::
    The parameter file's parameters, from the model client's own list
    (phytokern._core.fields()): path, shape, meaning, unit.

.. result-table::
    The simulation's results by name (phytokern._core.RESULTS).

.. scilab-help:: FOLDER
    The Scilab toolbox's help pages (Scilab's XML help format, the DocBook
    elements its pages use), one section each, the toolbox's overview page
    first; a page's links lead to the sections of the pages they name. An
    element the converter does not know is a warning, so nothing is left
    out unseen.
"""

import glob
import importlib
import inspect
import os
import re
import xml.etree.ElementTree as ET

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective
from sphinx.util.nodes import nested_parse_with_titles

KINDS = (
    ("Functions", "autofunction"),
    ("Classes", "autoclass"),
    ("Exceptions", "autoexception"),
    ("Modules", "automodule"),
    ("Data", "autodata"),
)


def kind_of(obj):
    if inspect.ismodule(obj):
        return "Modules"
    if inspect.isclass(obj):
        return "Exceptions" if issubclass(obj, BaseException) else "Classes"
    if callable(obj):
        return "Functions"
    return "Data"


class PackageReference(SphinxDirective):
    required_arguments = 1

    def run(self):
        name = self.arguments[0]
        package = importlib.import_module(name)
        by_kind = {title: [] for title, _ in KINDS}
        for entry in package.__all__:
            by_kind[kind_of(getattr(package, entry))].append(entry)
        lines = []
        for title, directive in KINDS:
            entries = by_kind[title]
            if not entries:
                continue
            lines += [title, "-" * len(title), "", ".. autosummary::", ""]
            lines += [f"   ~{name}.{e}" for e in entries] + [""]
            for e in entries:
                lines += [f".. {directive}:: {name}.{e}"]
                if directive in ("autoclass", "autoexception", "automodule"):
                    lines += ["   :members:"]
                if directive == "automodule":
                    # What the package itself exports is documented once, there.
                    module = getattr(package, e)
                    exported = [getattr(package, p) for p in package.__all__]
                    again = [m for m in getattr(module, "__all__", ())
                             if any(getattr(module, m) is obj for obj in exported)]
                    if again:
                        lines += ["   :exclude-members: " + ", ".join(again)]
                if directive == "autoclass":
                    lines += ["   :special-members: __call__"]
                lines += [""]
        text = StringList()
        for line in lines:
            text.append(line, f"<{name}.__all__>")
        holder = nodes.section()
        holder.document = self.state.document
        nested_parse_with_titles(self.state, text, holder)
        return holder.children


def _shape(shape):
    words = {-1: "N", -2: "P"}
    return " × ".join(words.get(d, str(d)) for d in shape) if shape else "a number"


def table(header, rows, widths):
    """A table of plain text cells (nothing in them is read as markup)."""
    group = nodes.tgroup(cols=len(header))
    for w in widths:
        group += nodes.colspec(colwidth=w)

    def row(cells, literal_first):
        r = nodes.row()
        for k, text in enumerate(cells):
            entry = nodes.entry()
            para = nodes.paragraph()
            para += nodes.literal(text=text) if literal_first and k == 0 else nodes.Text(text)
            entry += para
            r += entry
        return r

    head = nodes.thead()
    head += row(header, False)
    body = nodes.tbody()
    for cells in rows:
        body += row(cells, True)
    group += head
    group += body
    out = nodes.table(classes=["longtable"])
    out += group
    return out


class ParameterTable(SphinxDirective):
    def run(self):
        core = importlib.import_module("phytokern._core")
        rows = [(f["path"] + (" (optional)" if f["optional"] else ""), _shape(f["shape"]),
                 f["meaning"], f["unit"] or "-") for f in core.fields()]
        return [table(("Path", "Shape", "Meaning", "Unit"), rows, (28, 14, 46, 12))]


class ResultTable(SphinxDirective):
    def run(self):
        core = importlib.import_module("phytokern._core")
        rows = [tuple(r) for r in core.RESULTS]
        return [table(("Name", "Symbol", "Meaning"), rows, (15, 15, 70))]


DOCBOOK = "{http://docbook.org/ns/docbook}"
logger = logging.getLogger(__name__)


def _local(tag):
    return tag.rsplit("}", 1)[-1]


class ScilabHelp(SphinxDirective):
    required_arguments = 1

    def run(self):
        folder = os.path.normpath(os.path.join(os.path.dirname(self.env.doc2path(self.env.docname)),
                                               self.arguments[0]))
        pages = sorted(glob.glob(os.path.join(folder, "*.xml")))
        if not pages:
            raise self.error(f"no help pages in {folder}")
        entries = []
        for path in pages:
            self.env.note_dependency(path)
            entries.append((path, ET.parse(path).getroot()))
        # The toolbox's own page first, then the functions by name.
        xml_id = "{http://www.w3.org/XML/1998/namespace}id"
        entries.sort(key=lambda e: (e[1].get(xml_id) != "phytokern", os.path.basename(e[0])))
        return [self.page(path, root) for path, root in entries]

    def warn(self, path, what):
        logger.warning(f"{path}: {what} is not converted (docs/_ext/pk_reference.py)",
                       location=(self.env.docname, self.lineno))

    def page(self, path, root):
        name = root.findtext(f"{DOCBOOK}refnamediv/{DOCBOOK}refname", "").strip()
        purpose = root.findtext(f"{DOCBOOK}refnamediv/{DOCBOOK}refpurpose", "").strip()
        section = nodes.section(ids=[f"scilab-{name}"], names=[f"scilab {name}"])
        title = nodes.title()
        title += nodes.literal(text=name)
        section += title
        if purpose:
            section += nodes.paragraph(text=purpose[0].upper() + purpose[1:] + ".")
        for child in root:
            tag = _local(child.tag)
            if tag == "refnamediv":
                continue
            if tag == "refsynopsisdiv":
                synopses = [s.text.strip() for s in child.iter(f"{DOCBOOK}synopsis") if s.text]
                section += nodes.rubric(text="Syntax")
                section += nodes.literal_block(text="\n".join(synopses), language="scilab")
            elif tag == "refsection":
                section += nodes.rubric(text=child.findtext(f"{DOCBOOK}title", "").strip())
                for block in child:
                    if _local(block.tag) != "title":
                        section += self.block(path, block)
            else:
                self.warn(path, f"<{tag}>")
        return section

    def block(self, path, e):
        tag = _local(e.tag)
        if tag == "para":
            para = nodes.paragraph()
            self.inline(path, e, para)
            return [para]
        if tag == "programlisting":
            return [nodes.literal_block(text=(e.text or "").strip("\n"), language="scilab")]
        if tag in ("itemizedlist", "orderedlist"):
            out = nodes.bullet_list() if tag == "itemizedlist" else nodes.enumerated_list()
            for item in e:
                li = nodes.list_item()
                for b in item:
                    li += self.block(path, b)
                out += li
            return [out]
        if tag == "variablelist":
            out = nodes.definition_list()
            for entry in e:
                item = nodes.definition_list_item()
                term = nodes.term()
                term += nodes.literal(text=entry.findtext(f"{DOCBOOK}term", "").strip())
                item += term
                definition = nodes.definition()
                for listitem in entry.iter(f"{DOCBOOK}listitem"):
                    for b in listitem:
                        definition += self.block(path, b)
                item += definition
                out += item
            return [out]
        if tag == "simplelist":
            para = nodes.paragraph()
            for k, member in enumerate(e):
                if k:
                    para += nodes.Text(", ")
                self.inline(path, member, para)
            return [para]
        self.warn(path, f"<{tag}>")
        return []

    def inline(self, path, e, into):
        if e.text:
            into += nodes.Text(e.text)
        for child in e:
            tag = _local(child.tag)
            text = "".join(child.itertext())
            if tag == "link" and child.get("linkend"):
                ref = nodes.reference(refid=f"scilab-{child.get('linkend')}")
                ref += nodes.literal(text=text)
                into += ref
            elif tag in ("literal", "code", "function", "varname", "constant"):
                into += nodes.literal(text=text)
            elif tag == "emphasis":
                into += nodes.emphasis(text=text)
            else:
                self.warn(path, f"<{tag}>")
                into += nodes.Text(text)
            if child.tail:
                into += nodes.Text(child.tail)


def literal_examples(app, what, name, obj, options, lines):
    """The package's docstrings give examples as lines indented below a
    paragraph, as help() shows them; in the pages they are literal blocks.
    Only the text before the first numpydoc section is read that way."""
    out = []
    for k, line in enumerate(lines):
        if k + 1 < len(lines) and line.strip() and re.fullmatch(r"-{3,}", lines[k + 1].strip()):
            out.extend(lines[k:])
            break
        opens_example = (line.startswith("    ") and line.strip() and k >= 2
                         and not lines[k - 1].strip()
                         and lines[k - 2].strip() and not lines[k - 2].startswith(" ")
                         and not lines[k - 2].rstrip().endswith("::")
                         and not line.lstrip().startswith(">>>"))
        if opens_example:
            out.extend(["::", ""])
        out.append(line)
    lines[:] = out


def setup(app):
    # Before numpydoc reads the sections.
    app.connect("autodoc-process-docstring", literal_examples, priority=400)
    app.add_directive("package-reference", PackageReference)
    app.add_directive("parameter-table", ParameterTable)
    app.add_directive("result-table", ResultTable)
    app.add_directive("scilab-help", ScilabHelp)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
