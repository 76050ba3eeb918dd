"""Plants in the browser: Ramulo's web viewer, in a notebook or served.

    import phytokern as pk
    pk.show(pk.simulate(pk.Plant.load("small-plant.json")))   # inline, in Jupyter
    pk.show("run/").save("plant.html")                       # a grown plant's folder, as a page

    python3 -m phytokern view DIR_OR_FILE [--port N]

The page is one self-contained file (the viewer's script inline); inline
output embeds it with the plant's files in an iframe, so that it needs no
server and no network. A simulation result, or a plant, is grown first into
its growth animation (the viewer's .lig, .dsp, smb/ and .ani files).

Embedded or served, a plant's files are the ones it names below its folder
(PlantFiles): nothing outside it, no link, no other file of the folder.
"""

from __future__ import annotations

import argparse
import base64
import html
import http.server
import json
import os
import re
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


# ---- a plant's files ------------------------------------------------------------
#
# A file is named by its key: its path below the plant's folder, '/'
# between steps, one character per byte of the name (ISO 8859-1). The
# page reads the viewer's lists the same way, so a name in an .ani or a
# .dsp spells the key of the file it names, whatever its bytes.

#: The most an animation list or an organ type dictionary may hold: they
#: are lists of names, and are read whole to find the files they name.
TEXT_LIMIT = 16 * 1024 * 1024

# What the page's readers split words at, within one byte a character.
_SPACE = "\t\n\v\f\r \xa0"


def _key(rel: str) -> str:
    """The key of a path below the folder, as the file system spells it."""
    return os.fsencode(rel).decode("latin-1")


def _normal(key: str) -> str:
    """A key with its '.' and 'name/..' steps taken and its empty steps
    dropped (as the page does); steps above the folder stay."""
    out: List[str] = []
    for step in key.replace("\\", "/").split("/"):
        if step in ("", "."):
            continue
        if step == ".." and out and out[-1] != "..":
            out.pop()
        else:
            out.append(step)
    return "/".join(out)


def _inside(root: Path, key: str) -> Optional[Path]:
    """The regular file a normal key names below root, or None: for a key
    that leaves root, names no file, or passes a link on its way (a link
    is never followed, wherever it points)."""
    if not key or key.split("/")[0] == "..":
        return None
    try:
        path = root
        for step in key.split("/"):
            path = path / os.fsdecode(step.encode("latin-1"))
            if path.is_symlink():
                return None
        if not path.is_file():
            return None
        path.resolve(strict=True).relative_to(root)
    except (OSError, ValueError):
        return None
    return path


def _read_text(path: Path) -> str:
    """A list file's text, one character a byte; refused past TEXT_LIMIT."""
    with open(path, "rb") as f:
        data = f.read(TEXT_LIMIT + 1)
    if len(data) > TEXT_LIMIT:
        raise ViewError(f"{path}: larger than {TEXT_LIMIT // (1024 * 1024)} MB, not an animation "
                        "list or an organ type dictionary")
    return data.decode("latin-1")


def _words(line: str) -> List[str]:
    return [w for w in re.split(f"[{_SPACE}]+", line.strip(_SPACE)) if w]


def _frame_names(text: str) -> List[str]:
    """An animation list's frame names (as the page reads them): the first
    word of each line after the box and the count, comments left out."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    names = [l for l in lines if not l.startswith("#")][2:]
    return [(_words(l) or [""])[0].replace("\\", "/") for l in names]


def _mesh_names(text: str) -> List[str]:
    """The meshes an organ type dictionary names."""
    names = []
    for line in text.split("\n"):
        words = _words(line)
        if not line.startswith("#") and len(words) >= 4 and words[0] == "organtype" and words[2] == "1":
            names.append(words[3].replace("\\", "/"))
    return names


def _plant_root(key: str) -> Optional[str]:
    """The folder (key prefix) that holds the nearest lig folder above key."""
    at = ("/" + key).rfind("/lig/")
    return key[:at] if at >= 0 else None


def _folder(key: str) -> str:
    return key[:key.rfind("/") + 1]


def _frame_prefix(ani: str) -> str:
    root = _plant_root(ani)
    return _folder(ani) if root is None else root + "lig/"


def _mesh_key(dsp: str, name: str) -> str:
    root = _plant_root(dsp)
    return _normal((_folder(dsp) if root is None else root) + "smb/" + name)


class PlantFiles:
    """The files a plant's view opens, and only those: the opened files;
    for an animation list its frames; for each plant geometry file its
    organ type dictionary and the meshes that names. Each is found by its
    key below the folder; a name that leaves the folder, passes a link or
    names no file is left out (the page then says what it misses)."""

    def __init__(self, root: Path, opened: List[str]):
        self.root = root
        self.opened = opened
        self.files: Dict[str, Path] = {}
        for key in opened:
            self._add(key)
            if key.lower().endswith(".ani") and key in self.files:
                prefix = _frame_prefix(key)
                for name in dict.fromkeys(_frame_names(_read_text(self.files[key]))):
                    self._add_plant(_normal(prefix + name))
            elif key.lower().endswith(".lig"):
                self._add_plant(key)

    def _add(self, key: str) -> Optional[Path]:
        if key not in self.files:
            path = _inside(self.root, key)
            if path is None:
                return None
            self.files[key] = path
        return self.files[key]

    def _add_plant(self, lig: str) -> None:
        if self._add(lig) is None:
            return
        dsp = lig[:max(len(lig) - 4, 0)] + ".dsp"
        path = self._add(dsp)
        if path is not None:
            for name in _mesh_names(_read_text(path)):
                self._add(_mesh_key(dsp, name))

    def size(self) -> int:
        return sum(p.stat().st_size for p in self.files.values())

    def last_frame(self) -> "PlantFiles":
        """The files of the last frame alone: an animation list's last
        frame, or the last of several .glb files."""
        first = self.opened[0]
        if first.lower().endswith(".ani"):
            names = _frame_names(_read_text(self.files[first])) if first in self.files else []
            last = _normal(_frame_prefix(first) + names[-1]) if names else None
            return PlantFiles(self.root, [last] if last and last in self.files else [])
        return PlantFiles(self.root, self.opened[-1:])


def _what_to_open(root: Path) -> List[str]:
    """The keys that a folder opens: an animation list, else every .glb
    (one per cycle), else a plant."""
    def keys(paths):
        found = (_key(p.relative_to(root).as_posix()) for p in sorted(paths))
        return [k for k in found if _inside(root, k) is not None]
    for pattern in ("lig/*.ani", "*.ani", "*/lig/*.ani"):
        found = keys(root.glob(pattern))
        if found:
            return found[:1]
    for pattern in ("glb/*.glb", "*.glb"):
        found = keys(root.glob(pattern))
        if found:
            return found
    for pattern in ("lig/*.lig", "*.lig"):
        found = keys(root.glob(pattern))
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
    return root, [_key(path.relative_to(root).as_posix())]


def _script_json(value: Any) -> str:
    """JSON that no HTML parser reads as markup: every '<', '>' and '&'
    escaped (so no '</script', '<!--' or '<script' can end the script
    element or start a comment in it), and everything past ASCII."""
    text = json.dumps(value, ensure_ascii=True)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def page_html(target: Union[PathLike, Any], mode: Optional[str] = None,
              limit: int = EMBED_LIMIT) -> str:
    """The whole page with a plant's files embedded: opens anywhere, no
    server, no network. target: a folder or a file the viewer opens, or a
    plant to grow. Up to limit bytes of files: a larger animation embeds
    its last frame alone, and a larger frame is refused."""
    with tempfile.TemporaryDirectory(prefix="phytokern-view-") as tmp:
        if isinstance(target, (str, os.PathLike)):
            root, opened = _root_of(Path(target))
        else:
            root = grow_files(target, Path(tmp) / "plant").resolve()
            opened = _what_to_open(root)
        files = PlantFiles(root, opened)
        if files.size() > limit and len(files.files) > 1:
            files = files.last_frame()
        size = files.size()
        if size > limit:
            raise ViewError(f"{root / os.fsdecode(opened[-1].encode('latin-1'))}: {size} bytes of files, "
                            f"more than a page embeds ({limit}); python3 -m phytokern view serves it")
        data = {k: base64.b64encode(p.read_bytes()).decode("ascii") for k, p in files.files.items()}
    # Inline, the grown plant comes first: the animation's last frame.
    embed = {"files": data, "open": files.opened, "frame": "last"}
    if mode:
        embed["mode"] = mode
    script = "<script>window.RAMULO_EMBED = " + _script_json(embed) + ";</script>"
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

#: An idle connection is closed after this many seconds.
IDLE_TIMEOUT = 20.0
#: Connections served at once; one more is closed at once.
CONNECTIONS = 32

_CHUNK = 1 << 16


class _Handler(http.server.BaseHTTPRequestHandler):
    """The page at /, the plant's files at /files/KEY (the key's characters
    as UTF-8, percent-encoded), nothing else; and only for requests that
    name this server by its loopback address (a page that a rebound name
    points here gets nothing)."""
    files: PlantFiles
    page: bytes
    hosts: Tuple[str, ...]
    server_version = "phytokern-view"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):  # noqa: N802 - the base class's name
        self._answer(body=True)

    def do_HEAD(self):  # noqa: N802 - the base class's name
        self._answer(body=False)

    def _answer(self, body: bool) -> None:
        host = (self.headers.get("Host") or "").strip().lower()
        if host not in self.hosts:
            self.send_error(421, "Misdirected Request", f"this server answers for {self.hosts[0]} only")
            return
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/", "/index.html"):
            self._head(len(self.page), "text/html; charset=utf-8")
            if body:
                self.wfile.write(self.page)
            return
        key = None
        if path.startswith("/files/"):
            try:
                key = _normal(urllib.parse.unquote_to_bytes(path[len("/files/"):]).decode("utf-8"))
            except UnicodeDecodeError:
                key = None
        # Only the plant's own files, looked at again as they are now.
        target = _inside(self.files.root, key) if key in self.files.files else None
        try:
            f = open(target, "rb", opener=_no_follow) if target is not None else None
        except OSError:
            f = None
        if f is None:
            self.send_error(404, "Not Found")
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            self._head(size, "application/octet-stream")
            if body:
                self._stream(f, size)

    def _head(self, size: int, kind: str) -> None:
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(size))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.end_headers()

    def _stream(self, f, size: int) -> None:
        """Sends size bytes of f a chunk at a time; a file cut meanwhile
        ends the connection short, as its length said more."""
        left = size
        while left > 0:
            chunk = f.read(min(_CHUNK, left))
            if not chunk:
                self.close_connection = True
                return
            self.wfile.write(chunk)
            left -= len(chunk)


def _no_follow(path, flags):
    return os.open(path, flags | os.O_NOFOLLOW)


class _Server(http.server.ThreadingHTTPServer):
    """Threads for CONNECTIONS connections at most; one past them is
    closed unanswered."""
    daemon_threads = True

    def __init__(self, address, handler, connections: int):
        self._slots = threading.BoundedSemaphore(connections)
        super().__init__(address, handler)

    def process_request(self, request, client_address):
        if not self._slots.acquire(blocking=False):
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self._slots.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self._slots.release()

    def handle_error(self, request, client_address):
        pass  # a client gone or too slow ends its own connection only


def make_server(target: PathLike, port: int = 0, timeout: float = IDLE_TIMEOUT,
                connections: int = CONNECTIONS) -> Tuple[http.server.HTTPServer, str]:
    """A server of the page and a plant's files on 127.0.0.1 (not started),
    and the address that opens the plant."""
    root, opened = _root_of(Path(target))
    files = PlantFiles(root, opened)
    handler = type("Handler", (_Handler,), {"files": files, "page": page_path().read_bytes(),
                                            "timeout": timeout, "hosts": ()})
    server = _Server(("127.0.0.1", port), handler, connections)
    bound = server.server_address[1]
    handler.hosts = (f"127.0.0.1:{bound}", f"localhost:{bound}")
    query = urllib.parse.urlencode([("open", "files/" + k) for k in opened])
    return server, f"http://127.0.0.1:{bound}/?{query}"


def serve(target: PathLike, port: int = 0, ready=None) -> None:
    """Serves the page and a plant's files on 127.0.0.1 until interrupted;
    prints the address that opens the plant."""
    server, address = make_server(target, port)
    shown = server.RequestHandlerClass.files
    print(f"Ramulo's web viewer of {shown.root / os.fsdecode(shown.opened[0].encode('latin-1'))} "
          f"at {address}", flush=True)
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
