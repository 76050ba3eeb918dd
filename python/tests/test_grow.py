"""The grown plant from Python: the client's explicit plant and geometry
behind phytokern.grow, its files, and what it refuses."""

import os
import struct

import numpy as np
import pytest

import phytokern as pk


@pytest.fixture(scope="module")
def grown():
    return pk.grow(pk.Plant())


def test_grows_every_cycle_with_its_counts(grown):
    assert grown.cycles == 20
    assert grown.units.shape == grown.organs.shape == (20,)
    assert np.all(np.diff(grown.units) >= 0) and grown.units[-1] > 1000
    assert grown.drawn.shape == grown.left_out.shape == (20, 8)
    # Only drawn kinds are counted, and never more than the plant holds.
    assert np.all(grown.drawn.sum(axis=1) + grown.left_out.sum(axis=1) <= grown.organs)
    assert grown.unit == "cm"
    ids = grown.identity(-1)
    assert ids.shape == (int(grown.drawn[-1].sum()), 6)
    assert set(np.unique(ids[:, 1])) <= {1, 2, 3, 4}
    assert grown.placements(-1).shape == (ids.shape[0], 3, 4)
    assert "20 cycles" in repr(grown)


def test_a_result_grows_the_same_plant(grown):
    again = pk.grow(pk.simulate(pk.Plant()))
    np.testing.assert_array_equal(again.organs, grown.organs)
    np.testing.assert_array_equal(again.drawn, grown.drawn)
    np.testing.assert_array_equal(again.placements(7), grown.placements(7))


def test_saves_the_animation_and_glb(grown, tmp_path):
    ani = grown.save(tmp_path / "out")
    assert ani == tmp_path / "out" / "lig" / "growth.ani"
    lines = [l for l in ani.read_text().splitlines() if not l.startswith("#")]
    assert lines[1] == "20" and lines[2] == "cycle_01.lig" and len(lines) == 22
    lig = tmp_path / "out" / "lig" / "cycle_20.lig"
    assert (lig.stat().st_size - 80) // 76 == int(grown.drawn[-1].sum())
    assert (tmp_path / "out" / "smb" / "leaf.smb").exists()
    one = grown.save_glb(tmp_path / "plant.glb")
    assert one == [tmp_path / "plant.glb"]
    magic, version, length = struct.unpack("<4sII", (tmp_path / "plant.glb").read_bytes()[:12])
    assert magic == b"glTF" and version == 2 and length == (tmp_path / "plant.glb").stat().st_size
    files = grown.save_glb(tmp_path / "glb")
    assert [f.name for f in files][:2] == ["cycle_01.glb", "cycle_02.glb"] and len(files) == 20


def test_renders_a_cycle_with_ramulo_render(grown, tmp_path):
    tool = os.environ.get("PHYTOKERN_RAMULO_RENDER")
    if not tool or not os.path.exists(tool):
        pytest.skip("PHYTOKERN_RAMULO_RENDER does not name ramulo-render")
    png = grown.render_png(tmp_path / "plant.png", cycle=-1, mode="skeleton", size=(80, 60))
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_refuses_what_it_cannot_grow(grown, tmp_path):
    with pytest.raises(TypeError, match="a Plant or a SimulationResult expected"):
        pk.grow("plant")
    with pytest.raises(ValueError, match=r"geometry.unit: \"m\", \"cm\" or \"mm\" expected"):
        pk.grow(pk.Plant(), geometry={"unit": "inch"})
    with pytest.raises(IndexError, match="cycle"):
        grown.identity(20)
    with pytest.raises(ValueError, match="mode"):
        grown.render_png(tmp_path / "x.png", mode="solid")
    (tmp_path / "file").write_text("")
    with pytest.raises(ValueError, match="cannot make"):
        grown.save(tmp_path / "file" / "out")
