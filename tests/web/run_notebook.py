"""Runs a notebook headless under nbclient and writes each HTML output of
its cells to OUTDIR/output-K.html (K from 1, in cell order).

Usage: run_notebook.py NOTEBOOK OUTDIR   (exit status 1 when a cell fails, 77 without
nbclient or ipykernel)
"""

import os
import pathlib
import sys

try:
    import ipykernel  # noqa: F401 - the kernel nbclient starts
    import nbclient
    import nbformat
except ImportError as missing:
    print(f"skipped: {missing.name} is not installed (python3-nbclient, python3-ipykernel: "
          "scripts/setup.sh python)")
    sys.exit(77)


def main(notebook, outdir):
    # The kernel's debugger warns of frozen modules on every start.
    os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    path = pathlib.Path(notebook).resolve()
    out = pathlib.Path(outdir)
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("output-*.html"):
        old.unlink()
    nb = nbformat.read(path, as_version=4)
    client = nbclient.NotebookClient(nb, timeout=300, kernel_name="python3",
                                     resources={"metadata": {"path": str(path.parent)}})
    try:
        client.execute()
    except nbclient.exceptions.CellExecutionError as e:
        print(f"{path.name}: a cell failed:\n{e}", file=sys.stderr)
        return 1
    k = 0
    for cell in nb.cells:
        for output in cell.get("outputs", []):
            page = output.get("data", {}).get("text/html")
            if page:
                k += 1
                (out / f"output-{k}.html").write_text(page, encoding="utf-8")
    print(f"{path.name}: {k} HTML outputs in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
