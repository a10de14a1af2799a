"""Builds kocmp._kocmp against the library.

Where the library comes from, first found:
  KOCMP_PREFIX=DIR  an installed kocmp (DIR/include, DIR/lib*): linked shared,
                    found again at run time through an rpath to DIR's libraries;
  otherwise         the library of this source tree, built here by CMake as
                    static archives (build/libkocmp below this folder) and linked
                    into the module, which then needs no library beside it.
"""
import glob
import os
import subprocess
import sys
from pathlib import Path

import numpy
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = Path(__file__).resolve().parent
root = here.parent
tool = root / "tools" / "kocmp"
tool_srcs = ["formats/CelCheck.cpp", "base/Files.cpp", "formats/Formats.cpp", "formats/PalFile.cpp", "formats/PngFile.cpp",
             "art/Quantize.cpp", "formats/Sprite.cpp", "art/SpriteBuild.cpp", "art/SpriteWrite.cpp",
             "formats/TileCheck.cpp", "base/Tool.cpp"]
# The tool's layers below its commands, whose headers the module includes.
tool_layers = ["base", "formats", "art"]


def version():
    for line in (root / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(kocmp VERSION "):
            return line.split()[2]
    return "0"


def from_prefix(prefix):
    prefix = Path(prefix).resolve()
    libdirs = [Path(p).parent for p in glob.glob(str(prefix / "lib*" / "**" / "libkocmp.so"), recursive=True)]
    if not libdirs:
        sys.exit(f"setup.py: no libkocmp.so under {prefix}")
    libdir = str(libdirs[0])
    return dict(include_dirs=[str(prefix / "include")], library_dirs=[libdir], libraries=["kocmp", "pylon", "vel"],
                runtime_library_dirs=[libdir], extra_objects=[])


def from_source():
    build = here / "build" / "libkocmp"
    jobs = os.environ.get("KOCMP_JOBS", str(min(os.cpu_count() or 1, 6)))
    subprocess.check_call(["cmake", "-S", str(root), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                           "-DKOCMP_STATIC=ON", "-DKOCMP_TESTS=OFF", "-DKOCMP_BENCH=OFF", "-DKOCMP_TOOLS=OFF",
                           "-DKOCMP_PYTHON=OFF"], stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", str(build), "-j", jobs, "--target", "kocmp_static", "vel_static",
                           "pylon_static"], stdout=subprocess.DEVNULL)
    archives = [str(build / "lib" / "static" / f"lib{n}.a") for n in ("kocmp", "pylon", "vel")]
    return dict(include_dirs=[str(root / "include")], library_dirs=[], libraries=[], runtime_library_dirs=[],
                extra_objects=archives)


where = from_prefix(os.environ["KOCMP_PREFIX"]) if os.environ.get("KOCMP_PREFIX") else from_source()

ext = Extension(
    "kocmp._kocmp",
    sources=["src/_kocmp.cpp"],
    include_dirs=where["include_dirs"] + [str(tool / d) for d in tool_layers] + [numpy.get_include()],
    library_dirs=where["library_dirs"],
    libraries=where["libraries"] + ["png", "z"],
    runtime_library_dirs=where["runtime_library_dirs"],
    extra_objects=where["extra_objects"],
    define_macros=[("KOCMP_TOOL_VERSION", f'"{version()}"')],
    extra_compile_args=["-std=c++20", "-fvisibility=hidden", "-Wall", "-Wextra", "-Wno-missing-field-initializers"],
    extra_link_args=["-Wl,--exclude-libs,ALL", "-pthread"],
    language="c++",
)



class build_with_tool_sources(build_ext):
    """Adds the tool's sources, which lie outside this folder, only when
    compiling (the package's file lists take paths inside it only)."""

    def build_extension(self, ext):
        ext.sources = ext.sources + [str(tool / s) for s in tool_srcs]
        super().build_extension(ext)


setup(ext_modules=[ext], version=version(), cmdclass={"build_ext": build_with_tool_sources})
