"""kocmp for Python: files in and out, palettes of every kind, and every
argument the library would stop on raising kocmp.Error.

Files made by the command-line tool come from $KOCMP_TOOL (`kocmp demo`);
without it those tests are skipped."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import kocmp

HERE = Path(__file__).resolve().parent
TOOL = os.environ.get("KOCMP_TOOL")


@pytest.fixture(scope="session")
def demo(tmp_path_factory):
    if not TOOL:
        pytest.skip("KOCMP_TOOL not set")
    out = tmp_path_factory.mktemp("demo")
    subprocess.run([TOOL, "demo", "--frames", "1", "-q", "-o", str(out)], check=True, stdout=subprocess.DEVNULL)
    return out / "data" / "DATA" / "GLOBAL"


def hero(demo):
    return demo / "CHARS" / "HR" / "WL" / "HRWLLITHTHA.KC6"


def small_sprite():
    """2 directions of 2 frames, each a different little picture."""
    frames = []
    for d in range(2):
        for f in range(2):
            p = np.zeros((3 + d, 4 + f), np.uint8)
            p[0, :] = 1 + d
            p[-1, 1] = 7 + f
            frames.append(kocmp.Frame(p, x=-2 + f, y=d))
    return kocmp.Sprite(frames, 2)


def same_frames(a, b):
    assert (a.directions, a.frames_per_direction) == (b.directions, b.frames_per_direction)
    for da, db in zip(a.frames, b.frames):
        for fa, fb in zip(da, db):
            assert (fa.x, fa.y) == (fb.x, fb.y)
            assert np.array_equal(fa.pixels, fb.pixels)


def test_library_version_is_the_headers():
    text = (HERE.parent.parent / "include" / "kocmp.h").read_text()
    want = tuple(int(text.split(f"#define KOCMP_VERSION_{k} ")[1].split()[0]) for k in ("MAJOR", "MINOR", "PATCH"))
    assert kocmp.library_version == want


# ---- sprites ------------------------------------------------------------------------


def test_hero_round_trip_kc6_byte_for_byte(demo, tmp_path):
    s = kocmp.load(hero(demo))
    assert (s.directions, s.frames_per_direction) == (16, 8)
    assert s.frames[0][0].pixels.dtype == np.uint8 and s.frames[0][0].pixels.ndim == 2
    s.save(tmp_path / "out.kc6")
    assert (tmp_path / "out.kc6").read_bytes() == hero(demo).read_bytes()


def test_hero_kcc_lossless_round_trip(demo, tmp_path):
    kcc = hero(demo).with_suffix(".KCC")
    c = kocmp.load(kcc)
    same_frames(c, kocmp.load(hero(demo)))
    c.save(tmp_path / "out.kcc")
    assert (tmp_path / "out.kcc").read_bytes() == kcc.read_bytes()


def test_arrays_to_files_and_back(tmp_path):
    s = small_sprite()
    for name in ("a.kc6", "a.kcc"):
        s.save(tmp_path / name)
        same_frames(kocmp.load(tmp_path / name), s)
    data = (tmp_path / "a.kc6").read_bytes()
    # Stored header: version 6, flags stored (1), format 0, 2 directions, 2 cels each.
    assert [int.from_bytes(data[i:i + 4], "little") for i in range(0, 24, 4)] == [6, 1, 0, 0, 2, 2]


def test_frames_in_nested_form_and_tuples():
    p = np.ones((2, 2), np.uint8)
    s = kocmp.Sprite([[(p, 1, 2)], [kocmp.Frame(p, 3, 4)]])
    assert s.directions == 2 and s.frames_per_direction == 1
    assert (s.frames[0][0].x, s.frames[0][0].y, s.frames[1][0].x) == (1, 2, 3)


def test_cel_placement_is_left_column_and_bottom_row(tmp_path):
    # One cel of 2 x 3 whose left column is 5 and bottom row -1: the tool's
    # sheet puts it in a cell of exactly its size.
    p = np.array([[1, 2], [3, 4], [5, 6]], np.uint8)
    kocmp.Sprite([kocmp.Frame(p, 5, -1)], 1).save(tmp_path / "c.kc6")
    f = kocmp.load(tmp_path / "c.kc6").frames[0][0]
    assert (f.x, f.y) == (5, -1) and np.array_equal(f.pixels, p)


def test_cels_stored_top_row_first_come_back_upright(tmp_path):
    p = np.array([[1, 2, 3], [4, 0, 6]], np.uint8)
    kocmp.Sprite([kocmp.Frame(p, 0, 0, flags=1)], 1).save(tmp_path / "t.kc6")
    f = kocmp.load(tmp_path / "t.kc6").frames[0][0]
    assert f.flags == 1 and np.array_equal(f.pixels, p)


def test_lossy_kcc_reduces_where_lossless_refuses(tmp_path):
    p = np.arange(1, 17, dtype=np.uint8).reshape(4, 4)  # 16 colours in one block
    s = kocmp.Sprite([kocmp.Frame(p)], 1)
    with pytest.raises(kocmp.Error, match="more than 4 colours"):
        s.save(tmp_path / "l.kcc")
    pal = np.zeros((256, 3), np.uint8)
    pal[:, 0] = np.arange(256)
    assert s.save(tmp_path / "l.kcc", lossy=True, palette=pal) > 0
    back = kocmp.load(tmp_path / "l.kcc").frames[0][0].pixels
    assert back.shape == (4, 4) and len(np.unique(back)) <= 4


def test_render_places_cels_on_a_common_origin():
    pal = np.zeros((256, 3), np.uint8)
    pal[1] = (10, 20, 30)
    pal[2] = (40, 50, 60)
    a = kocmp.Frame(np.array([[1]], np.uint8), 0, 0)
    b = kocmp.Frame(np.array([[2]], np.uint8), 1, -1)
    sheet = kocmp.render(kocmp.Sprite([a, b], 1), pal)
    # Box of both cels: columns 0..1, rows -1..0, so cells of 2 x 2.
    assert sheet.shape == (2, 4, 4)
    expected = np.zeros((2, 4, 4), np.uint8)
    expected[1, 0] = (10, 20, 30, 255)
    expected[0, 3] = (40, 50, 60, 255)
    assert np.array_equal(sheet, expected)


def test_render_lays_the_sheet_out_as_the_tool_does(demo, tmp_path):
    from PIL import Image

    pal = demo / "PALETTE" / "demo.pal"
    subprocess.run([TOOL, "render", str(hero(demo)), "--palette", str(pal), "-q", "-o", str(tmp_path / "t.png")],
                   check=True)
    sheet = kocmp.render(kocmp.load(hero(demo)), kocmp.read_palette(pal))
    assert np.array_equal(sheet, np.asarray(Image.open(tmp_path / "t.png").convert("RGBA")))


def test_24bit_sprite_keeps_its_stored_bytes(tmp_path):
    p = np.arange(2 * 3 * 3, dtype=np.uint8).reshape(2, 3, 3)
    s = kocmp.Sprite([kocmp.Frame(p, 1, 1)], 1, bits=24, transparent_color=0xFF00FF)
    s.save(tmp_path / "t.kc6")
    back = kocmp.load(tmp_path / "t.kc6")
    assert back.bits == 24 and back.transparent_color == 0xFF00FF
    assert np.array_equal(back.frames[0][0].pixels, p)


# ---- damaged, missing and refused files ----------------------------------------------


def test_damaged_files_raise_with_the_reason(demo, tmp_path):
    kc6 = bytearray(hero(demo).read_bytes())
    kc6[28:32] = (0xFFFFFF).to_bytes(4, "little")  # slot 1's record offset
    (tmp_path / "bad.kc6").write_bytes(kc6)
    with pytest.raises(kocmp.Error, match=r"bad\.kc6: slot 1: record offset .* lies past"):
        kocmp.load(tmp_path / "bad.kc6")

    kcc = hero(demo).with_suffix(".KCC").read_bytes()
    (tmp_path / "bad.kcc").write_bytes(kcc[:len(kcc) // 2])
    with pytest.raises(kocmp.Error, match=r"bad\.kcc: .+"):
        kocmp.load(tmp_path / "bad.kcc")

    kt = bytearray((demo / "TILES" / "DEMO.KT").read_bytes())
    (tmp_path / "bad.kt").write_bytes(kt[:300])
    with pytest.raises(kocmp.Error, match=r"bad\.kt: .+"):
        kocmp.load(tmp_path / "bad.kt")


def test_damaged_file_of_its_own_raises(tmp_path):
    small_sprite().save(tmp_path / "s.kc6")
    data = bytearray((tmp_path / "s.kc6").read_bytes())
    data[16:20] = (3).to_bytes(4, "little")  # 3 directions: not a power of two
    (tmp_path / "s.kc6").write_bytes(data)
    with pytest.raises(kocmp.Error, match=r"s\.kc6: "):
        kocmp.load(tmp_path / "s.kc6")


def test_file_of_a_format_without_a_decoder_raises(tmp_path):
    small_sprite().save(tmp_path / "f.kc6")
    data = bytearray((tmp_path / "f.kc6").read_bytes())
    data[8:12] = (1).to_bytes(4, "little")  # cel format 1
    (tmp_path / "f.kc6").write_bytes(data)
    with pytest.raises(kocmp.Error, match="format 1"):
        kocmp.load(tmp_path / "f.kc6")


def test_missing_and_foreign_files_raise(tmp_path):
    with pytest.raises(kocmp.Error, match="No such file"):
        kocmp.load(tmp_path / "none.kc6")
    (tmp_path / "text.kc6").write_bytes(b"hello, world")
    with pytest.raises(kocmp.Error, match="not a sprite"):
        kocmp.load(tmp_path / "text.kc6")
    with pytest.raises(kocmp.Error, match="No such file"):
        kocmp.read_palette(tmp_path / "none.pal")


# ---- preconditions --------------------------------------------------------------------

PIX = np.ones((2, 2), np.uint8)
PAL = np.zeros((256, 3), np.uint8)


def build(frames, directions=1, **kw):
    return lambda tmp: kocmp.Sprite(frames, directions, **kw).save(tmp / "p.kc6")


def save(sprite, name, **kw):
    return lambda tmp: sprite.save(tmp / name, **kw)


def sprite24():
    return kocmp.Sprite([np.zeros((1, 1, 3), np.uint8)], 1, bits=24)


# Each would reach a library precondition (or an argument the library takes
# unchecked) if passed on: every one must raise, the interpreter going on.
PRECONDITIONS = {
    "directions not a power of two": build([PIX] * 3, 3),
    "more than 32 directions": build([PIX] * 64, 64),
    "no directions": build([PIX], 0),
    "no frames": build([], 1),
    "frames not a multiple of the directions": build([PIX] * 3, 2),
    "empty image": build([np.zeros((0, 3), np.uint8)]),
    "image wider than a cel": build([np.zeros((1, 8193), np.uint8)]),
    "cel format without a builder": build([PIX], 1, format=1),
    "pixels not uint8": build([np.ones((2, 2), np.int32)]),
    "8-bit pixels with channels": build([np.ones((2, 2, 3), np.uint8)]),
    "24-bit pixels without three channels": build([np.ones((2, 2), np.uint8)], 1, bits=24),
    "offset outside a cel file": build([kocmp.Frame(PIX, 40000, 0)]),
    "compressed 24-bit sprite": save(sprite24(), "p.kcc"),
    "lossy without a palette": save(kocmp.Sprite([PIX], 1), "p.kcc", lossy=True),
    "lossy palette of the wrong shape": save(kocmp.Sprite([PIX], 1), "p.kcc", lossy=True, palette=np.zeros((16, 3), np.uint8)),
    "palette for a stored file": save(kocmp.Sprite([PIX], 1), "p.kc6", lossy=True, palette=PAL),
    "unknown sprite extension": save(kocmp.Sprite([PIX], 1), "p.png"),
    "quantize with a short palette": lambda tmp: kocmp.quantize(np.zeros((1, 1, 3), np.uint8), np.zeros((255, 3), np.uint8)),
    "quantize a grey image": lambda tmp: kocmp.quantize(np.zeros((2, 2), np.uint8), PAL),
    "quantize two channels": lambda tmp: kocmp.quantize(np.zeros((2, 2, 2), np.uint8), PAL),
    "render a 24-bit sprite": lambda tmp: kocmp.render(sprite24(), PAL),
    "render with a float palette": lambda tmp: kocmp.render(kocmp.Sprite([PIX], 1), PAL.astype(float)),
    "write a palette of 255 colours": lambda tmp: kocmp.write_palette(tmp / "p.pal", np.zeros((255, 3), np.uint8)),
    "write a palette of an unknown kind": lambda tmp: kocmp.write_palette(tmp / "p.pal", PAL, kind="bmp"),
    "make a palette from RGB": lambda tmp: kocmp.make_palette([np.zeros((2, 2, 3), np.uint8)]),
}


@pytest.mark.parametrize("case", sorted(PRECONDITIONS))
def test_precondition_raises(case, tmp_path):
    with pytest.raises(kocmp.Error):
        PRECONDITIONS[case](tmp_path)


def test_preconditions_leave_the_interpreter_running(tmp_path):
    # All of them in one child interpreter, which must reach its last line.
    code = ("import sys, pathlib; sys.path.insert(0, %r); import test_kocmp as t, kocmp\n"
            "for name, fn in t.PRECONDITIONS.items():\n"
            "    try:\n        fn(pathlib.Path(%r))\n    except kocmp.Error:\n        pass\n"
            "    else:\n        sys.exit('no error: ' + name)\n"
            "print('still here')\n") % (str(HERE), str(tmp_path))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout == "still here\n", r.stderr


# ---- palettes ------------------------------------------------------------------------

def ramp():
    pal = np.zeros((256, 3), np.uint8)
    pal[:, 0] = np.arange(256)
    pal[:, 1] = 255 - np.arange(256)
    pal[:, 2] = (np.arange(256) * 7) % 256
    return pal


def raw_bytes(pal, order):
    return bytes(pal[:, order].reshape(-1))


def gpl_bytes(pal):
    lines = ["GIMP Palette", "Name: ramp", "Columns: 16", "#"]
    lines += ["%3u %3u %3u\tc%d" % (r, g, b, i) for i, (r, g, b) in enumerate(pal)]
    return ("\n".join(lines) + "\n").encode()


def jasc_bytes(pal):
    return ("JASC-PAL\r\n0100\r\n256\r\n" + "".join("%u %u %u\r\n" % tuple(c) for c in pal)).encode()


# name, bytes, kind read, rgb flag: files written by hand in each kind's layout.
HAND_MADE = [
    ("p.pal", lambda p: raw_bytes(p, [2, 1, 0]), "raw", False),
    ("p.pal", lambda p: raw_bytes(p, [0, 1, 2]), "rgb", True),
    ("p.act", lambda p: raw_bytes(p, [0, 1, 2]), "act", False),
    ("p.act", lambda p: raw_bytes(p, [0, 1, 2]) + bytes([1, 0, 0, 5]), "act", False),
    ("p.gpl", gpl_bytes, "gpl", False),
    ("p.txt", jasc_bytes, "jasc", False),
]


@pytest.mark.parametrize("name,make,kind,rgb", HAND_MADE, ids=["raw", "rgb", "act", "act-count", "gpl", "jasc"])
def test_palette_read_and_written_back_byte_for_byte(name, make, kind, rgb, tmp_path):
    data = make(ramp())
    (tmp_path / name).write_bytes(data)
    pal = kocmp.read_palette(tmp_path / name, rgb=rgb)
    assert pal.kind == kind and pal.shape == (256, 3) and pal.dtype == np.uint8
    assert np.array_equal(pal, ramp())
    out = tmp_path / ("out" + Path(name).suffix)
    assert kocmp.write_palette(out, pal) == kind
    assert out.read_bytes() == data


@pytest.mark.parametrize("kind,name", [("png", "p.png"), ("pcx", "p.pcx"), ("record", "p.dat")])
def test_written_palette_kinds_read_back_and_rewrite_alike(kind, name, tmp_path):
    assert kocmp.write_palette(tmp_path / name, ramp(), kind=kind) == kind
    pal = kocmp.read_palette(tmp_path / name)
    assert pal.kind == kind and np.array_equal(pal, ramp())
    kocmp.write_palette(tmp_path / ("again" + Path(name).suffix), pal)
    assert (tmp_path / ("again" + Path(name).suffix)).read_bytes() == (tmp_path / name).read_bytes()


def test_demo_palette_and_record_agree(demo, tmp_path):
    raw = kocmp.read_palette(demo / "PALETTE" / "demo.pal")
    rec = kocmp.read_palette(demo / "PALETTE" / "demo.dat")
    assert (raw.kind, rec.kind) == ("raw", "record") and np.array_equal(raw, rec)
    kocmp.write_palette(tmp_path / "r.dat", rec)
    assert (tmp_path / "r.dat").read_bytes() == (demo / "PALETTE" / "demo.dat").read_bytes()


def test_palette_kind_from_extension(tmp_path):
    assert kocmp.write_palette(tmp_path / "a.gpl", ramp()) == "gpl"
    assert kocmp.write_palette(tmp_path / "a.pal", ramp()) == "raw"
    assert (tmp_path / "a.pal").read_bytes() == raw_bytes(ramp(), [2, 1, 0])


def test_quantize_nearest_of_entries_1_to_255_lowest_on_ties():
    pal = np.zeros((256, 3), np.uint8)
    pal[0] = (10, 10, 10)
    pal[1] = (255, 0, 0)
    pal[2] = (0, 255, 0)
    pal[3:] = (0, 0, 255)
    img = np.array([[[10, 10, 10, 255], [250, 5, 5, 255]], [[0, 200, 0, 255], [0, 200, 0, 0]]], np.uint8)
    # (10, 10, 10) is as far from entries 1, 2 and 3: the lowest wins; entry 0 is never given.
    assert kocmp.quantize(img, pal).tolist() == [[1, 1], [2, 0]]
    assert kocmp.quantize(img[:, :, :3], pal).tolist() == [[1, 1], [2, 2]]


def test_make_palette_keeps_few_colours_exactly():
    img = np.zeros((2, 3, 4), np.uint8)
    img[0, 0] = (200, 10, 10, 255)
    img[1, 2] = (5, 6, 7, 255)
    pal = kocmp.make_palette([img])
    assert {tuple(c) for c in pal[1:3]} == {(200, 10, 10), (5, 6, 7)}
    q = kocmp.quantize(img, pal)
    assert tuple(pal[q[0, 0]]) == (200, 10, 10) and tuple(pal[q[1, 2]]) == (5, 6, 7) and q[0, 1] == 0


# ---- tile projects ----------------------------------------------------------------------


def test_tile_project(demo):
    tp = kocmp.load(demo / "TILES" / "DEMO.KT")
    assert isinstance(tp, kocmp.TileProject) and tp.bits == 8 and tp.tiles
    for t in tp.tiles:
        assert len(t.collision) == 25
        assert tp.find(t.type, t.style, t.sequence)[0].index <= t.index
        for s in t.subtiles:
            wall = s.flags & 0x1000
            assert s.pixels.shape == ((32, 32) if wall else (15, 32))
    assert any(s.pixels.any() for t in tp.tiles for s in t.subtiles)


# ---- the example --------------------------------------------------------------------------


def test_frames_to_unit_example(tmp_path):
    from PIL import Image

    frames = tmp_path / "frames"
    frames.mkdir()
    rng = np.random.default_rng(1)
    colours = rng.integers(0, 256, (40, 3), dtype=np.uint8)
    art = {}
    for d in range(8):
        for f in range(3):
            img = np.zeros((24, 20, 4), np.uint8)
            img[4 + d:16 + d, 3 + f:12 + f, :3] = colours[(d * 3 + f + np.arange(9)) % 40]
            img[4 + d:16 + d, 3 + f:12 + f, 3] = 255
            art[d, f] = img
            Image.fromarray(img, "RGBA").save(frames / f"unit_d{d}_f{f}.png")
    out = tmp_path / "unit"
    r = subprocess.run([sys.executable, str(HERE.parent / "examples" / "frames_to_unit.py"), str(frames), str(out)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    pal = kocmp.read_palette(out.with_suffix(".pal"))
    s = kocmp.load(out.with_suffix(".kc6"))
    assert (s.directions, s.frames_per_direction) == (8, 3)
    # Fewer than 255 colours: every opaque pixel comes back exactly, at its place
    # (the origin at the bottom centre of the picture).
    for (d, f), img in art.items():
        fr = s.frames[d][f]
        h, w = fr.pixels.shape
        top, left = 23 + fr.y - h + 1, 10 + fr.x
        back = np.zeros((24, 20, 4), np.uint8)
        back[top:top + h, left:left + w, :3] = pal[fr.pixels]
        back[top:top + h, left:left + w, 3] = np.where(fr.pixels > 0, 255, 0)
        assert np.array_equal(back, img)
    c = kocmp.load(out.with_suffix(".kcc"))
    assert (c.directions, c.frames_per_direction) == (8, 3)
