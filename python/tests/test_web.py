"""The web viewer from Python: what pk.show embeds in the page and what
python3 -m phytokern view serves, on small plants made here with decoys
beside them (files of the folder the plant does not name, names that climb
out of it, links), hostile names, and clients that say the wrong host, send
nothing or ask for a file of a gigabyte. The server runs on 127.0.0.1 on a
free port, in a thread or as the command itself."""

import base64
import http.client
import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from phytokern import web


@pytest.fixture(scope="module", autouse=True)
def page():
    try:
        return web.page_path()
    except web.ViewError as e:
        pytest.skip(str(e))


def lig_bytes(organs):
    """A plant geometry file: an 80-byte header, then 76 bytes an organ."""
    out = bytearray(b"test plant".ljust(80, b"\0"))
    for k in range(organs):
        rows = [(0.0, 0.0, 1.0, float(k)), (1.0, 0.0, 0.0, 0.0), (0.0, 1.0, 0.0, float(k))]
        out += struct.pack("<iIII", 3, k, 1, 0) + b"".join(struct.pack("<4f", *r) for r in rows)
        out += struct.pack("<fII", 1.0, 0, 0xFFFFFFFF)
    return bytes(out)


DSP = b"# types\norgantype 3 1 leaf.smb 0.2 0.6 0.2\n"
SMB = struct.pack("<ii", 0, 0)


def make_plant(root, frames=(b"f1", b"f2"), extra_lines=()):
    """root/lig/growth.ani naming frames (bytes, without .lig), each with its
    .dsp naming smb/leaf.smb; returns the bytes of every file made, by key."""
    made = {}

    def put(rel, data):
        path = os.path.join(os.fsencode(str(root)), rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        made[rel.decode("latin-1")] = data

    for k, name in enumerate(frames):
        put(b"lig/" + name + b".lig", lig_bytes(k + 2))
        put(b"lig/" + name + b".dsp", DSP)
    put(b"smb/leaf.smb", SMB)
    lines = [b"-10 -10 0 10 10 30", str(len(frames)).encode()] + [n + b".lig" for n in frames]
    put(b"lig/growth.ani", b"# frames\n" + b"\n".join(lines + list(extra_lines)) + b"\n")
    return made


@pytest.fixture
def decoyed(tmp_path):
    """A plant folder with what it must not give away: a secret beside it,
    a frame and a mesh it does not name, a list line that climbs out, and
    links (in smb/ and in lig/) to a file outside."""
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.lig").write_bytes(b"SECRET" * 20)
    root = tmp_path / "plant"
    made = make_plant(root, extra_lines=[b"../../outside/secret.lig", b"linked.lig", b"sub/../f1.lig"])
    (root / "id_rsa").write_bytes(b"SECRET key")
    (root / "lig" / "other.lig").write_bytes(lig_bytes(1))
    (root / "smb" / "unused.smb").write_bytes(SMB)
    (root / "lig" / "f2.dsp").write_bytes(DSP + b"organtype 4 1 link.smb 1 1 1\n")
    made["lig/f2.dsp"] = (root / "lig" / "f2.dsp").read_bytes()
    os.symlink(outside / "secret.lig", root / "smb" / "link.smb")
    os.symlink(outside / "secret.lig", root / "lig" / "linked.lig")
    return root, made


def embedded(page_text):
    """The JSON the page embeds, and the text of its script element."""
    m = re.search(r"<script>window\.RAMULO_EMBED = (.*?);</script>", page_text, re.S)
    assert m, "no embedded files"
    return json.loads(m.group(1)), m.group(1)


# ---- pk.show's page ---------------------------------------------------------------

def test_embeds_the_plant_files_and_only_those(decoyed):
    root, made = decoyed
    embed, _ = embedded(web.page_html(root / "lig" / "growth.ani"))
    assert embed["open"] == ["lig/growth.ani"]
    assert sorted(embed["files"]) == sorted(made)
    for key, data in embed["files"].items():
        assert base64.b64decode(data) == made[key], key


@pytest.mark.parametrize("name", [
    b"</script>", b"<!--<script>", b"quote\"and'", b"a&amp;b&", b"\xe9t\xe9\xff", b"x-->y", b"<\xc3\xa9>",
], ids=["end-script", "comment-script", "quotes", "ampersand", "not-utf-8", "comment-end", "utf-8"])
def test_hostile_names_round_trip(tmp_path, name):
    made = make_plant(tmp_path, frames=(b"ok", name))
    page = web.page_html(tmp_path)
    embed, script = embedded(page)
    # Nothing in the JSON an HTML parser could take for markup.
    assert not set("<>&") & set(script)
    assert page.count("<script") == 2 and page.count("</script>") == 2
    # Keys spell the names' bytes one character a byte, as the page reads lists.
    assert embed["open"] == ["lig/growth.ani"]
    assert sorted(embed["files"]) == sorted(made)
    assert "lig/" + name.decode("latin-1") + ".lig" in embed["files"]
    for key, data in embed["files"].items():
        assert base64.b64decode(data) == made[key]


def test_embed_limit_keeps_the_last_frame_then_refuses(tmp_path):
    made = make_plant(tmp_path, frames=(b"f1", b"f2", b"f3"))
    whole = sum(len(v) for v in made.values())
    embed, _ = embedded(web.page_html(tmp_path, limit=whole - 1))
    assert embed["open"] == ["lig/f3.lig"]
    assert sorted(embed["files"]) == ["lig/f3.dsp", "lig/f3.lig", "smb/leaf.smb"]
    with pytest.raises(web.ViewError, match=r"bytes of files, more than a page embeds \(100\)"):
        web.page_html(tmp_path, limit=100)


# ---- python3 -m phytokern view ------------------------------------------------

class Served:
    """make_server's server in a thread, and requests to it."""

    def __init__(self, target, **options):
        self.server, self.address = web.make_server(target, **options)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def get(self, path, host=None, method="GET"):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            if host is not False:  # False: no Host line at all
                c.putheader("Host", f"127.0.0.1:{self.port}" if host is None else host)
            c.endheaders()
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


@pytest.fixture
def served(decoyed):
    s = Served(decoyed[0] / "lig" / "growth.ani", timeout=5)
    yield s, decoyed[1]
    s.close()


def test_serves_the_page_and_the_plant_files(served):
    s, made = served
    status, body = s.get("/")
    assert status == 200 and b"RAMULO" in body
    assert s.address == f"http://127.0.0.1:{s.port}/?open=files%2Flig%2Fgrowth.ani"
    for key, data in made.items():
        assert s.get("/files/" + key) == (200, data), key
    assert s.get("/files/lig/growth.ani", method="HEAD") == (200, b"")


@pytest.mark.parametrize("path", [
    "/files/id_rsa", "/files/lig/other.lig", "/files/smb/unused.smb", "/files/smb/link.smb",
    "/files/lig/linked.lig", "/files/../outside/secret.lig", "/files/lig/../../outside/secret.lig",
    "/files/%2e%2e/outside/secret.lig", "/files/lig/%2e%2e/id_rsa", "/id_rsa", "/files/", "/files/lig",
    "/files/%ff.lig",
])
def test_serves_nothing_else(served, path):
    s, _ = served
    for method in ("GET", "HEAD"):
        status, body = s.get(path, method=method)
        assert status == 404 and b"SECRET" not in body, (method, path)


@pytest.mark.parametrize("host", [
    "evil.example:{port}", "127.0.0.1.evil.example:{port}", "127.0.0.1:1", "127.0.0.1", "localhost",
    "[::1]:{port}", "", False,
], ids=["other-name", "suffixed", "other-port", "no-port", "localhost-no-port", "ipv6", "empty", "missing"])
def test_refuses_other_hosts(served, host):
    s, made = served
    name = host.format(port=s.port) if host else host
    for path in ("/", "/files/lig/growth.ani"):
        status, body = s.get(path, host=name)
        assert status == 421 and made["lig/growth.ani"] not in body, (host, path)
    assert s.get("/", host=f"localhost:{s.port}")[0] == 200


def wait_closed(sock, within):
    """True when the server closes sock (recv gives b'') within seconds."""
    sock.settimeout(within)
    try:
        while sock.recv(1024):
            pass
        return True
    except socket.timeout:
        return False


@pytest.mark.parametrize("sent", [b"", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"], ids=["nothing", "half-a-request"])
def test_idle_connections_time_out(decoyed, sent):
    s = Served(decoyed[0], timeout=0.5)
    try:
        with socket.create_connection(("127.0.0.1", s.port), timeout=5) as sock:
            sock.sendall(sent)
            t0 = time.monotonic()
            assert wait_closed(sock, 5)
            assert 0.3 < time.monotonic() - t0 < 4
    finally:
        s.close()


def test_connections_past_the_limit_are_closed(decoyed):
    s = Served(decoyed[0], timeout=1.5, connections=2)
    try:
        idle = [socket.create_connection(("127.0.0.1", s.port), timeout=5) for _ in range(2)]
        time.sleep(0.2)
        with socket.create_connection(("127.0.0.1", s.port), timeout=5) as third:
            t0 = time.monotonic()
            assert wait_closed(third, 1) and time.monotonic() - t0 < 1
        for sock in idle:
            assert wait_closed(sock, 5)
            sock.close()
        assert s.get("/")[0] == 200
    finally:
        s.close()


def test_view_command_streams_a_large_file(tmp_path):
    """The command itself: prints its address, answers for it, and sends a
    1 GiB file (sparse: no disk) a chunk at a time."""
    size = 1 << 30
    big = tmp_path / "glb" / "plant.glb"
    big.parent.mkdir()
    with open(big, "wb") as f:
        f.truncate(size)
    child = subprocess.Popen([sys.executable, "-m", "phytokern", "view", str(tmp_path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = child.stdout.readline()
        m = re.search(r"at (http://127\.0\.0\.1:(\d+)/\?open=files%2Fglb%2Fplant\.glb)$", line.strip())
        assert m, line + child.stderr.read() if child.poll() is not None else line
        port = int(m.group(2))
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("GET", "/files/glb/plant.glb")
        r = c.getresponse()
        assert r.status == 200 and int(r.getheader("Content-Length")) == size
        assert r.read(1 << 20) == bytes(1 << 20)
        with open(f"/proc/{child.pid}/status") as f:
            peak = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) * 1024
        c.close()
        # (The sanitizers' runtimes add their own; reading the file whole took 1 GiB.)
        bound = (512 if "libasan" in os.environ.get("LD_PRELOAD", "") else 256) << 20
        assert peak < bound, f"the server's peak memory {peak >> 20} MiB"
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("GET", "/", headers={"Host": f"rebound.example:{port}"})
        assert c.getresponse().status == 421
        c.close()
    finally:
        child.terminate()
        child.wait(10)
