"""Plants in the browser: Ramulo's web viewer, in a notebook or served.

    import phytokern as pk
    pk.show(pk.simulate(pk.Plant.load("small-plant.json")))   # inline, in Jupyter
    pk.show("run/").save("plant.html")                       # a grown plant's folder, as a page

    python3 -m phytokern view DIR_OR_FILE [--port N]

The page is one self-contained file (the viewer's script inline); inline
output embeds it with the plant's files in an iframe, so that it needs no
server and no network. A simulation result, or a plant, is grown first into
its growth animation (the viewer's .lig, .dsp, smb/ and .ani files).
"""

from __future__ import annotations

import argparse
import base64
import html
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple, Union

PathLike = Union[str, os.PathLike]

#: Inline output embeds the whole animation up to this many bytes of files;
#: a larger one embeds its last frame only.
EMBED_LIMIT = 24 * 1024 * 1024

_PAGE_NAME = "ramulo-web.html"


class ViewError(ValueError):
    """Something the viewer cannot show; the message says what and why."""


def page_path() -> Path:
    """The bundled page: $RAMULO_WEB_PAGE, else the one beside this module
    (the build stages it there, and installs it with the package)."""
    env = os.environ.get("RAMULO_WEB_PAGE")
    if env:
        if Path(env).is_file():
            return Path(env)
        raise ViewError(f"RAMULO_WEB_PAGE={env}: no such file")
    here = Path(__file__).resolve().parent
    for c in (here / _PAGE_NAME, here.parent.parent / "viewer" / "web" / "index.html"):
        if c.is_file():
            return c
    raise ViewError("the web viewer's page is not built (it needs Node.js and the viewer's npm "
                    "packages: scripts/setup.sh tests, then cmake --build); RAMULO_WEB_PAGE names one")


def _plant_simulation() -> str:
    env = os.environ.get("PK_PLANT_SIMULATION") or os.environ.get("PK_PY_PLANT_SIMULATION")
    if env:
        return env
    found = shutil.which("plant-simulation")
    if found:
        return found
    # The build tree: <build>/python/phytokern -> <build>/examples/simulation.
    built = Path(__file__).resolve().parent.parent.parent / "examples" / "simulation" / "plant-simulation"
    if built.is_file():
        return str(built)
    raise ViewError("cannot grow the plant: plant-simulation is neither on PATH nor in the build "
                    "tree (PK_PLANT_SIMULATION names it)")


def grow_files(obj: Any, outdir: PathLike) -> Path:
    """Writes a plant's growth animation into outdir and returns it. obj: a
    grown plant (with save(dir) and save_glb(path)), or a Plant or SimulationResult,
    grown by the package's grow where it has one, else by plant-simulation
    --grow on the plant's parameter file."""
    outdir = Path(outdir)
    if hasattr(obj, "save") and hasattr(obj, "save_glb"):
        obj.save(str(outdir))
        return outdir
    plant = getattr(obj, "plant", obj)
    if not hasattr(plant, "to_json"):
        raise ViewError(f"cannot show a {type(obj).__name__}: a Plant, a SimulationResult, a "
                        "grown plant or a path to the viewer's files is expected")
    package = sys.modules[__package__]
    grow = getattr(package, "grow", None)
    if callable(grow):
        grow(obj).save(str(outdir))
        return outdir
    with tempfile.TemporaryDirectory(prefix="phytokern-view-") as tmp:
        params = Path(tmp) / "plant.json"
        params.write_text(plant.to_json(), encoding="utf-8")
        run = subprocess.run([_plant_simulation(), str(params), "--grow", str(outdir)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise ViewError(f"growing the plant failed: {run.stderr.strip() or run.stdout.strip()}")
    return outdir


def _what_to_open(root: Path) -> List[str]:
    """The paths, relative to root, that a folder opens: an animation list,
    else every .glb (one per cycle), else a plant."""
    def rel(paths):
        return [p.relative_to(root).as_posix() for p in sorted(paths)]
    for pattern in ("lig/*.ani", "*.ani", "*/lig/*.ani"):
        found = rel(root.glob(pattern))
        if found:
            return found[:1]
    for pattern in ("glb/*.glb", "*.glb"):
        found = rel(root.glob(pattern))
        if found:
            return found
    for pattern in ("lig/*.lig", "*.lig"):
        found = rel(root.glob(pattern))
        if found:
            return found[-1:]
    raise ViewError(f"{root}: holds no .ani, .glb or .lig file to show")


def _root_of(path: Path) -> Tuple[Path, List[str]]:
    """The folder a file's companions are found in (the one that holds its
    lig folder, where smb/ is), and what to open from there."""
    path = path.resolve()
    if path.is_dir():
        return path, _what_to_open(path)
    if not path.is_file():
        raise ViewError(f"{path}: no such file or folder")
    if path.suffix.lower() not in (".ani", ".glb", ".lig"):
        raise ViewError(f"{path}: the viewer opens .ani, .glb and .lig files")
    root = path.parent.parent if path.parent.name == "lig" else path.parent
    return root, [path.relative_to(root).as_posix()]


def _files_for(root: Path, opened: List[str]) -> Dict[str, Path]:
    """Every file the opened paths need: the frames of an animation with
    their .dsp files, the meshes in smb/, the .glb files."""
    files: Dict[str, Path] = {}
    for rel in opened:
        p = root / rel
        files[rel] = p
        if p.suffix.lower() == ".glb":
            continue
        ligs = [p]
        if p.suffix.lower() == ".ani":
            lines = [l for l in p.read_text(encoding="latin-1").split("\n") if not l.startswith("#")]
            ligs = [p.parent / l.split()[0].replace("\\", "/") for l in lines[2:] if l.split()]
        for lig in ligs:
            for f in (lig, lig.with_suffix(".dsp")):
                if f.is_file():
                    files[f.relative_to(root).as_posix()] = f
        smb = root / "smb"
        if smb.is_dir():
            for f in smb.iterdir():
                if f.is_file():
                    files[f.relative_to(root).as_posix()] = f
    return files


def page_html(target: Union[PathLike, Any], mode: Optional[str] = None,
              limit: int = EMBED_LIMIT) -> str:
    """The whole page with a plant's files embedded: opens anywhere, no
    server, no network. target: a folder or a file the viewer opens, or a
    plant to grow."""
    with tempfile.TemporaryDirectory(prefix="phytokern-view-") as tmp:
        if isinstance(target, (str, os.PathLike)):
            root, opened = _root_of(Path(target))
        else:
            root = grow_files(target, Path(tmp) / "plant")
            opened = _what_to_open(root)
        files = _files_for(root, opened)
        if sum(f.stat().st_size for f in files.values()) > limit and opened[0].endswith(".ani"):
            # Too large to embed whole: the last frame alone.
            last = [r for r in files if r.endswith(".lig")][-1:]
            opened = last
            files = _files_for(root, last)
        data = {rel: base64.b64encode(p.read_bytes()).decode("ascii") for rel, p in files.items()}
    # Inline, the grown plant comes first: the animation's last frame.
    embed = {"files": data, "open": opened, "frame": "last"}
    if mode:
        embed["mode"] = mode
    script = "<script>window.RAMULO_EMBED = " + json.dumps(embed).replace("</", "<\\/") + ";</script>"
    page = page_path().read_text(encoding="utf-8")
    return page.replace("<!--RAMULO-EMBED-->", script, 1)


class PlantView:
    """A plant shown by the web viewer; Jupyter displays it inline."""

    def __init__(self, target: Any, mode: Optional[str] = None, height: int = 560):
        self.target = target
        self.mode = mode
        self.height = height

    def _repr_html_(self) -> str:
        page = page_html(self.target, self.mode)
        return (f'<iframe srcdoc="{html.escape(page, quote=True)}" style="width: 100%; '
                f'height: {int(self.height)}px; border: 0" sandbox="allow-scripts"></iframe>')

    def save(self, path: PathLike) -> Path:
        """Writes the self-contained page to path."""
        path = Path(path)
        path.write_text(page_html(self.target, self.mode), encoding="utf-8")
        return path


def show(obj: Any, mode: Optional[str] = None, height: int = 560) -> Optional[PlantView]:
    """Shows a plant in the web viewer: inline, when called in IPython or
    Jupyter (and then returns None); elsewhere returns the view, whose
    save(path) writes the self-contained page.

    Parameters
    ----------
    obj : SimulationResult, Plant, grown plant, or path
        A result or plant is grown into its growth animation first; a path
        names a folder of the viewer's files, an .ani, a .glb or a .lig.
    mode : {"skeleton", "wireframe", "mesh"}, optional
        The drawing mode shown first.
    height : int
        The inline view's height in pixels.
    """
    if mode not in (None, "skeleton", "wireframe", "mesh"):
        raise ValueError(f"mode: skeleton, wireframe or mesh, not {mode!r}")
    view = PlantView(obj, mode, height)
    try:
        from IPython import get_ipython
        from IPython.display import display
    except ImportError:
        return view
    if get_ipython() is None:
        return view
    display(view)
    return None


def repr_html(obj: Any) -> Optional[str]:
    """_repr_html_ of a plant or a result: the viewer with it grown; None
    (the text repr instead) where the page is not built or it cannot grow."""
    try:
        return PlantView(obj)._repr_html_()
    except ViewError:
        return None


# ---- python3 -m phytokern view ---------------------------------------------------

class _Handler(http.server.SimpleHTTPRequestHandler):
    root: Path
    page: bytes

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):  # noqa: N802 - the base class's name
        url = urllib.parse.urlsplit(self.path)
        if url.path in ("/", "/index.html"):
            return self._send(self.page, "text/html; charset=utf-8")
        if url.path.startswith("/files/"):
            rel = urllib.parse.unquote(url.path[len("/files/"):])
            target = (self.root / rel).resolve()
            if target.is_file() and (target == self.root or self.root in target.parents):
                return self._send(target.read_bytes(), "application/octet-stream")
        self.send_error(404, "not found")

    def _send(self, body: bytes, kind: str):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


def serve(target: PathLike, port: int = 0, ready=None) -> None:
    """Serves the page and a folder's files on 127.0.0.1 until interrupted;
    prints the address that opens the plant."""
    root, opened = _root_of(Path(target))
    handler = type("Handler", (_Handler,), {"root": root, "page": page_path().read_bytes()})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    query = urllib.parse.urlencode([("open", "files/" + p) for p in opened])
    address = f"http://127.0.0.1:{server.server_address[1]}/?{query}"
    print(f"Ramulo's web viewer of {root / opened[0]} at {address}", flush=True)
    if ready is not None:
        ready(address)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m phytokern view",
                                     description="serve Ramulo's web viewer of a plant on 127.0.0.1")
    parser.add_argument("target", metavar="DIR_OR_FILE",
                        help="a folder of the viewer's files (lig/, smb/, glb/), an .ani, a .glb or a .lig")
    parser.add_argument("--port", type=int, default=0, help="the port (default: a free one)")
    args = parser.parse_args(argv)
    try:
        serve(args.target, args.port)
    except (ViewError, OSError) as e:
        print(f"phytokern view: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
