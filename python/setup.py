"""Builds the vintrel package: the C library with CMake from the source tree above this
directory, copied into the package next to the Python modules, and the version taken from
the public header.

Built from a checkout only (pip builds a local directory in place):
    python3 -m pip install --no-build-isolation ./python
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
HEADER = SOURCE / "include" / "vintrel.h"


def header_version():
    """The version that include/vintrel.h declares, as VINTREL_VERSION_STRING."""
    if not HEADER.is_file():
        sys.exit(
            "vintrel: %s not found; the package is built from a checkout of the vintrel "
            "source tree (python3 -m pip install --no-build-isolation ./python)" % HEADER
        )
    found = re.search(r'#define VINTREL_VERSION_STRING "([^"]+)"', HEADER.read_text())
    if found is None:
        sys.exit("vintrel: no VINTREL_VERSION_STRING in %s" % HEADER)
    return found.group(1)


def library_name():
    """The file name the shared library gets inside the package."""
    if sys.platform == "win32":
        return "vintrel.dll"
    if sys.platform == "darwin":
        return "libvintrel.dylib"
    return "libvintrel.so"


class BuildWithLibrary(build_py):
    """build_py that also builds the C library and writes vintrel/_version.py."""

    def run(self):
        package = Path(self.build_lib) / "vintrel"
        shutil.rmtree(package, ignore_errors=True)  # no module of an earlier build stays
        super().run()
        package.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.build_library(), package / library_name())
        (package / "_version.py").write_text(
            '"""Written when the package is built: the version of include/vintrel.h."""\n\n'
            "__version__ = %r\n" % header_version()
        )

    def build_library(self):
        build = Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVINTREL_BUILD_TESTS=OFF",
            "-DVINTREL_BUILD_BENCH=OFF",
            "-DVINTREL_BUILD_TOOLS=OFF",
            "-DVINTREL_INSTALL=OFF",
        ]  # fmt: skip
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(
            ["cmake", "--build", str(build), "--config", "Release", "--target", "vintrel",
             "--parallel", jobs],
            check=True,
        )  # fmt: skip
        # The real file, not a link: a wheel holds no links, and the package loads the library
        # by its full path, so the name it carries does not matter.
        candidates = [
            path
            for path in build.rglob("*vintrel*")
            if path.is_file()
            and not path.is_symlink()
            and re.fullmatch(
                r"(lib)?vintrel(\.so(\.[0-9.]+)?|\.dll|(\.[0-9.]+)?\.dylib)", path.name
            )
        ]
        if len(candidates) != 1:
            sys.exit("vintrel: expected one built library under %s, found %s" % (build, candidates))
        return candidates[0]


cmdclass = {"build_py": BuildWithLibrary}

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: pip then has no wheel to build either
    pass
else:

    class PlatformWheel(bdist_wheel):
        """The wheel holds a native library but no extension module: it fits any Python 3
        on this platform, and no other platform."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
            return "py3", "none", platform

    cmdclass["bdist_wheel"] = PlatformWheel

setup(version=header_version(), cmdclass=cmdclass)
