"""What the tests share: the source tree's places, small documents and their markup."""

import logging
import os
import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
HEADER = ROOT / "include" / "vintrel.h"
CONFORMANCE = ROOT.parent / "shared" / "conformance" / "expected"
CORPUS = ROOT.parent / "shared" / "corpus" / "public"
# In CI (CI=true) nothing a test needs may be missing: a skip for want of a module (its reason
# names the Debian package, or is importorskip's own) or of the shared folder beside the
# source tree fails the test instead, saying what is missing.
IN_CI = os.environ.get("CI") == "true"
MISSING = re.compile(
    r"\(Debian: |could not import|No module named|%s" % re.escape(str(ROOT.parent / "shared"))
)


def needs_shared(path, what):
    """Skips a test, with the reason, where the shared folder beside the source tree lacks
    path; where VINTREL_REQUIRE_SHARED is set (CI, which has the folder), runs it whatever,
    so that a wrong path fails instead of skipping."""
    required = bool(os.environ.get("VINTREL_REQUIRE_SHARED"))
    return pytest.mark.skipif(
        not required and not path.is_dir(), reason="no %s at %s" % (what, path)
    )

# The eight formatting tags in force before the first character of a document that sets
# nothing: the full set written once per conversion.
PLAIN = (
    b"{~F:Bold=FALSE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}"
    b'{~F:Size=12}{~F:Name="Arial",sans-serif}{~F:Color=#000000}'
)

HELLO = rb"{\rtf1{\fonttbl{\f0\fswiss Arial;}}\f0\fs20\b Hi\b0 !\par}"
# Bold and ten points from the start, then bold switched off.
HELLO_MARKUP = (
    PLAIN.replace(b"Bold=FALSE", b"Bold=TRUE").replace(b"Size=12", b"Size=10")
    + b"Hi{~F:Bold=FALSE}!\n"
)


def document(number):
    """A small document that differs with number, so that mixed-up outputs show. Three in
    four fail after some text: an unclosed group, an unbalanced close, a bad hex digit."""
    body = rb"{\rtf1 doc %d \b bold\b0  \i %d\i0\par " % (number, number * 7919)
    ending = [rb"end}", rb"open", rb"end}}", rb"\'4g}"][number % 4]
    return body + (rb"x" * (number % 13)) + ending


def _missing_in_ci(report):
    """Turns the skip of report into a failure when CI must have what it was missing."""
    if not (IN_CI and report.skipped and isinstance(report.longrepr, tuple)):
        return
    reason = report.longrepr[2].replace("Skipped: ", "")
    if MISSING.search(reason):
        report.outcome = "failed"
        report.longrepr = "skipped for want of what CI must have: %s" % reason


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    _missing_in_ci((yield).get_result())


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    _missing_in_ci((yield).get_result())


def pytest_runtest_logreport(report):
    # Skipped checks are listed for the continuous integration's summary.
    skips = os.environ.get("VINTREL_CI_SKIPS")
    if skips and report.skipped and report.when in ("setup", "call"):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        with open(skips, "a") as file:
            file.write("python %s: %s\n" % (report.nodeid, reason.replace("Skipped: ", "")))


def local_cluster(workers=2, logs=logging.ERROR, **config):
    """A LocalCluster of worker processes of one thread each, started with Dask's config
    holding config, and a client of it: (cluster, client). Needs dask distributed."""
    import dask
    import distributed

    with dask.config.set(config):
        cluster = distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
            silence_logs=logs,
        )  # fmt: skip
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def client(request):
    """The client of a local cluster that a module's tests share: two worker processes (or
    the module's CLUSTER_WORKERS), logging from the module's CLUSTER_LOGS level up."""
    pytest.importorskip("distributed", reason="no dask distributed (Debian: python3-distributed)")
    cluster, client = local_cluster(getattr(request.module, "CLUSTER_WORKERS", 2),
                                    getattr(request.module, "CLUSTER_LOGS", logging.ERROR))
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def http_store(tmp_path_factory):
    """The HTTP file store of cluster/storage.py on 127.0.0.1, one for a module's tests: (its
    root folder, its URL)."""
    for module in ("fsspec", "aiohttp", "requests"):
        pytest.importorskip(module, reason="no %s (Debian: python3-%s)" % (module, module))
    sys.path.insert(0, str(Path(__file__).resolve().parent / "cluster"))
    import local_store

    root = tmp_path_factory.mktemp("store")
    with local_store.serve(root) as url:
        yield root, url


@pytest.fixture
def hello(tmp_path):
    path = tmp_path / "hello.rtf"
    path.write_bytes(HELLO)
    return path
