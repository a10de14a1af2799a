"""kocmp for Python: sprites, tile projects and palettes as numpy arrays.

    sprite = kocmp.load("hero.kc6")          # .kc6, .kcc or .kt, known by content
    frame = sprite.frames[d][f]              # frame.pixels (H, W) uint8, 0 transparent; frame.x, frame.y
    sprite.save("hero.kcc")                  # by extension: .kc6, .kcc (lossless), or
    sprite.save("hero.kcc", lossy=True, palette=pal)
    pal = kocmp.read_palette("game.pal")     # (256, 3) uint8 RGB, any kind the tool reads
    kocmp.write_palette("game.gpl", pal)
    indices = kocmp.quantize(rgb, pal)       # the library's nearest-colour conversion
    sheet = kocmp.render(sprite, pal)        # (H, W, 4) uint8 RGBA sheet

A frame's x is the column of its left edge and y the row of its bottom edge,
both relative to the sprite's origin (the cel's stored offsets): its pixels
cover columns x .. x + W - 1 and rows y - H + 1 .. y. Directions are in
circular order: 0 faces down the screen, the order turns anticlockwise.

Everything the library refuses, and every argument it would not take, raises
kocmp.Error with the reason; no call ends the interpreter.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field

import numpy as np

from . import _kocmp
from ._kocmp import Error

#: The library's version as (major, minor, patch).
library_version = (_kocmp.library_version >> 16, (_kocmp.library_version >> 8) & 0xFF, _kocmp.library_version & 0xFF)

__all__ = ["Error", "Frame", "Sprite", "SubTile", "Tile", "TileProject", "Palette", "load", "read_palette",
           "write_palette", "quantize", "make_palette", "render"]


@dataclass
class Frame:
    """One cel: pixels (H, W) uint8 palette indices, 0 transparent ((H, W, 3)
    stored bytes, blue first, for a 24-bit sprite), x its left column and y its
    bottom row relative to the origin, flags the cel's flag word."""

    pixels: np.ndarray
    x: int = 0
    y: int = 0
    flags: int = 0


class Sprite:
    """A sprite: frames[d][f] for each of `directions` directions (circular
    order) and `frames_per_direction` frames.

    Sprite(frames, directions) takes either a list of directions, each a list
    of Frame, or a flat list of Frame given direction by direction. A frame may
    also be a (pixels, x, y) tuple or a bare array (offsets 0)."""

    def __init__(self, frames, directions: int | None = None, *, bits: int = 8, transparent_color: int = 0,
                 format: int = 0):
        if frames and isinstance(frames[0], (list, tuple)) and not _is_frame_tuple(frames[0]):
            nested = [[_as_frame(f) for f in d] for d in frames]
            if directions is None:
                directions = len(nested)
            if len(nested) != directions or len({len(d) for d in nested}) > 1:
                raise Error(f"frames: {directions} directions of equally many frames are needed")
            flat = [f for d in nested for f in d]
        else:
            flat = [_as_frame(f) for f in frames]
            if directions is None:
                raise Error("directions: needed with a flat list of frames")
        if not isinstance(directions, int) or directions < 1:
            raise Error(f"directions: {directions!r} is not a positive count")
        if not flat:
            raise Error("a sprite needs at least one frame")
        if len(flat) % directions:
            raise Error(f"{len(flat)} frames do not divide into {directions} directions")
        if bits not in (8, 24):
            raise Error(f"bits: {bits} (8 or 24)")
        if format != 0:
            raise Error(f"format {format}: only cel format 0 can be built")
        self.directions = directions
        self.frames_per_direction = len(flat) // directions
        self.bits = bits
        self.transparent_color = int(transparent_color)
        self.format = format
        c = self.frames_per_direction
        self.frames = [flat[d * c:(d + 1) * c] for d in range(directions)]

    def __repr__(self):
        return f"Sprite({self.directions} directions x {self.frames_per_direction} frames, {self.bits}-bit)"

    def _flat(self):
        out = []
        for d, frames in enumerate(self.frames):
            if len(frames) != self.frames_per_direction:
                raise Error(f"direction {d}: {len(frames)} frames, not {self.frames_per_direction}")
            for f in frames:
                out.append((np.ascontiguousarray(f.pixels), int(f.x), int(f.y), int(f.flags)))
        return out

    def save(self, path, *, lossy: bool = False, palette=None) -> int:
        """Writes the sprite by the name's extension: .kc6 (stored), .kcc
        (compressed; lossless, or with lossy=True and a palette, blocks of more
        than 4 colours reduced through the palette's colours). Returns the size."""
        path = os.fspath(path)
        ext = os.path.splitext(path)[1].lower()
        if ext not in (".kc6", ".kcc"):
            raise Error(f"{path}: a sprite is written as .kc6 or .kcc")
        if lossy and palette is None:
            raise Error("lossy: a palette is needed to reduce colours")
        if palette is not None and not lossy:
            raise Error("palette: only a lossy .kcc uses one (lossy=True)")
        if self.format != 0:
            raise Error(f"format {self.format}: only cel format 0 can be built")
        return _kocmp.save_sprite(path, self._flat(), self.directions, ext[1:], palette if lossy else None,
                                  self.bits == 24, self.transparent_color)


@dataclass
class SubTile:
    """A wall block (32 x 32) or floor diamond (15 rows of 32) of a tile: x, y
    its place in the tile, grid_x, grid_y a diamond's place in the 5 x 5 grid,
    flags its flag word, pixels (H, 32) uint8 ((H, 32, 3) stored bytes for a
    24-bit project, H 32 or 16)."""

    x: int
    y: int
    grid_x: int
    grid_y: int
    flags: int
    pixels: np.ndarray


@dataclass
class Tile:
    """A tile's record and its sub-tiles."""

    index: int
    type: int
    style: int
    sequence: int
    rarity: int
    flags: int
    light: int
    roof_height: int
    width: int
    total_height: int
    height_to_bottom: int
    transparent_color: int
    type_flag: int
    collision: bytes
    subtiles: list = field(default_factory=list)


@dataclass
class TileProject:
    """A tile project file: its flags, whether its data is 24-bit, its tiles."""

    flags: int
    bits: int
    tiles: list

    def find(self, type: int, style: int, sequence: int) -> list:
        """The tiles of a type, style and sequence, in file order."""
        return [t for t in self.tiles if (t.type, t.style, t.sequence) == (type, style, sequence)]


class Palette(np.ndarray):
    """A (256, 3) uint8 RGB array that remembers the kind of file it was read
    from and what that file held beside its colours (names, counts), so that
    write_palette writes it back as it was."""

    kind: str | None = None
    details: dict | None = None

    def __array_finalize__(self, obj):
        self.kind = getattr(obj, "kind", None)
        self.details = getattr(obj, "details", None)


def _is_frame_tuple(t) -> bool:
    return isinstance(t, tuple) and len(t) == 3 and isinstance(t[0], np.ndarray)


def _as_frame(f) -> Frame:
    if isinstance(f, Frame):
        return f
    if _is_frame_tuple(f):
        return Frame(f[0], int(f[1]), int(f[2]))
    if isinstance(f, np.ndarray):
        return Frame(f)
    raise Error(f"frame: {type(f).__name__} is not a Frame, a (pixels, x, y) tuple or an array")


def _read(path) -> tuple[str, bytes]:
    path = os.fspath(path)
    try:
        with open(path, "rb") as f:
            return path, f.read()
    except OSError as e:
        raise Error(f"{path}: {e.strerror or e}") from None


def load(path):
    """Reads a .kc6, .kcc or .kt file, known by its content: a Sprite or a TileProject."""
    path, data = _read(path)
    if len(data) >= 4 and int.from_bytes(data[:4], "little") == 7:
        flags, tiles = _kocmp.load_tiles(data, path)
        bits = 24 if flags & 1 else 8
        out = []
        for t in tiles:
            subs = [SubTile(**s) for s in t.pop("subtiles")]
            out.append(Tile(subtiles=subs, **t))
        return TileProject(flags=flags, bits=bits, tiles=out)
    n, c, fmt, b24, clear, frames = _kocmp.load_sprite(data, path)
    flat = [Frame(p, x, y, fl) for (p, x, y, fl) in frames]
    s = Sprite.__new__(Sprite)
    s.directions, s.frames_per_direction, s.bits = n, c, 24 if b24 else 8
    s.transparent_color, s.format = clear, fmt
    s.frames = [flat[d * c:(d + 1) * c] for d in range(n)]
    return s


def read_palette(path, *, rgb: bool = False) -> Palette:
    """Reads a palette file of any kind the tool reads (raw 768 bytes blue
    first, or red first with rgb=True or a name ending .act; act; GIMP; JASC;
    PNG; PCX; palette record) as a (256, 3) uint8 RGB Palette."""
    path, data = _read(path)
    colours, kind, details = _kocmp.parse_palette(path, data, rgb)
    p = colours.view(Palette)
    p.kind, p.details = kind, details
    return p


def write_palette(path, rgb, *, kind: str | None = None) -> str:
    """Writes 256 RGB colours as a palette file: of `kind` (raw, rgb, act, gpl,
    jasc, png, pcx, record) when given, else the kind a Palette was read as,
    else by the name's extension as the tool does. Returns the kind written."""
    path = os.fspath(path)
    arr = np.asarray(rgb)
    if arr.dtype != np.uint8 or arr.shape != (256, 3):
        raise Error(f"palette: a (256, 3) uint8 array is needed, not {arr.shape} {arr.dtype}")
    if kind is None and isinstance(rgb, Palette):
        kind = rgb.kind
    details = rgb.details if isinstance(rgb, Palette) else None
    data, written = _kocmp.encode_palette(np.ascontiguousarray(arr), kind or "", path, details)
    tmp = f"{path}.tmp{os.getpid()}"
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except OSError as e:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise Error(f"{path}: {e.strerror or e}") from None
    return written


def quantize(image, palette) -> np.ndarray:
    """(H, W, 3) RGB or (H, W, 4) RGBA uint8 to (H, W) indices through the
    library's exact nearest-colour conversion: every pixel the nearest of
    entries 1 to 255 (lowest index on ties), alpha 0 becoming 0."""
    return _kocmp.quantize(np.asarray(image), np.asarray(palette))


def make_palette(images) -> Palette:
    """256 colours for RGBA art (alpha 0 left out): entry 0 a colour the art
    does not use, for transparency; entries from 1 on the art's colours (every
    one when they fit, else median cut refined through the library's search)."""
    p = _kocmp.make_palette([np.asarray(i) for i in images]).view(Palette)
    return p


def render(sprite: Sprite, palette) -> np.ndarray:
    """The sprite as an (H, W, 4) uint8 RGBA sheet: one row per direction in
    circular order, one column per frame, every cel placed by its offsets on an
    origin common to all cells; index 0 transparent."""
    pal = np.asarray(palette)
    if pal.dtype != np.uint8 or pal.shape != (256, 3):
        raise Error(f"palette: a (256, 3) uint8 array is needed, not {pal.shape} {pal.dtype}")
    if sprite.bits != 8:
        raise Error("render: a 24-bit sprite is drawn through a palette only once converted to 8 bits")
    cels = [f for d in sprite.frames for f in d if f.pixels.size]
    if cels:
        left = min(f.x for f in cels)
        top = min(f.y - f.pixels.shape[0] + 1 for f in cels)
        right = max(f.x + f.pixels.shape[1] for f in cels)
        bottom = max(f.y + 1 for f in cels)
    else:
        left = top = 0
        right = bottom = 1
    cw, ch = right - left, bottom - top
    lut = np.zeros((256, 4), np.uint8)
    lut[:, :3] = pal
    lut[1:, 3] = 255
    sheet = np.zeros((ch * sprite.directions, cw * sprite.frames_per_direction), np.uint8)
    for d, frames in enumerate(sprite.frames):
        for i, f in enumerate(frames):
            h, w = f.pixels.shape
            if not h or not w:
                continue
            y0 = d * ch + f.y - h + 1 - top
            x0 = i * cw + f.x - left
            cell = sheet[y0:y0 + h, x0:x0 + w]
            np.copyto(cell, f.pixels, where=f.pixels != 0)
    return lut[sheet]
