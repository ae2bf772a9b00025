"""Builds the vintrel package: the C library with CMake, copied into the package next to the
Python modules, and the version taken from the public header.

The library's sources are those of the checkout this directory is in, or, in the sdist, the
copy of them in libvintrel/ that the sdist carries. From a checkout:
    python3 -m pip install --no-build-isolation ./python
and the sdist and the wheel of a release (packaging/release.sh):
    python3 -m build --no-isolation python

The sdist is the same bytes whenever it is made from one commit: its entries sorted, owned by
root and dated no later than SOURCE_DATE_EPOCH when that is set; bdist_wheel dates the wheel's
entries by SOURCE_DATE_EPOCH itself.
"""

import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import sysconfig
import tarfile
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# What CMake needs to build the library alone; the sdist carries them in libvintrel/.
LIBRARY_SOURCES = ["CMakeLists.txt", "LICENSE", "cmake", "include", "src"]
BUNDLED = HERE / "libvintrel"
SOURCE = BUNDLED if (BUNDLED / "CMakeLists.txt").is_file() else HERE.parent
HEADER = SOURCE / "include" / "vintrel.h"


def header_version():
    """The version that include/vintrel.h declares, as VINTREL_VERSION_STRING."""
    if not HEADER.is_file():
        sys.exit(
            "vintrel: %s not found; the package is built from a checkout of the vintrel "
            "source tree (python3 -m pip install --no-build-isolation ./python) or from its "
            "sdist" % HEADER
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


def source_date_epoch():
    """SOURCE_DATE_EPOCH as a number, or None when it is not set."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None:
        return None
    if not value.isdigit():
        sys.exit("vintrel: SOURCE_DATE_EPOCH is not a number of seconds: %r" % value)
    return int(value)


def write_tarball(archive, root, top):
    """Writes root/top into the gzipped tar file archive, as the same bytes for the same files:
    entries in sorted order, owned by root, with modes 0644 or 0755 and, when
    SOURCE_DATE_EPOCH is set, dated no later than it; the gzip header has no name or date."""
    epoch = source_date_epoch()
    names = [top]
    for folder, subfolders, files in os.walk(os.path.join(root, top)):
        subfolders.sort()
        relative = os.path.relpath(folder, root)
        names += [os.path.join(relative, name) for name in sorted(subfolders + files)]
    names.sort()
    with open(archive, "wb") as raw, gzip.GzipFile(
        filename="", mode="wb", fileobj=raw, mtime=0
    ) as compressed, tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name in names:
            path = os.path.join(root, name)
            info = tar.gettarinfo(path, arcname=name)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            executable = info.isdir() or (info.mode & stat.S_IXUSR)
            info.mode = 0o755 if executable else 0o644
            if epoch is not None:
                info.mtime = min(int(info.mtime), epoch)
            if info.isfile():
                with open(path, "rb") as content:
                    tar.addfile(info, content)
            else:
                tar.addfile(info)


class SdistWithLibrary(sdist):
    """sdist that carries the library's sources in libvintrel/ and writes its tar file
    reproducibly."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        target = Path(base_dir) / "libvintrel"
        for name in LIBRARY_SOURCES:
            source = SOURCE / name
            if source.is_dir():
                shutil.copytree(source, target / name, dirs_exist_ok=True)
            else:
                target.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(source, target / name)

    def make_archive(self, base_name, format, root_dir=None, base_dir=None, owner=None, group=None):
        if format != "gztar":
            return super().make_archive(base_name, format, root_dir, base_dir, owner, group)
        archive = base_name + ".tar.gz"
        write_tarball(archive, root_dir or os.curdir, base_dir or os.curdir)
        return archive


cmdclass = {"build_py": BuildWithLibrary, "sdist": SdistWithLibrary}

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
