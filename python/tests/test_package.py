"""The package as shipped: one version everywhere, and an sdist that carries
the core and builds outside the checkout."""

import glob
import os
import re
import subprocess
import sys
import tarfile

import pytest

import kelvra

PYTHON = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(PYTHON)
CORE = os.path.join(ROOT, "src", "core")
in_checkout = pytest.mark.skipif(
    not (os.path.isfile(os.path.join(PYTHON, "setup.py")) and os.path.isdir(CORE)
         and os.path.isfile(os.path.join(ROOT, "DESCRIPTION"))),
    reason="not run from a checkout",
)


def field(path, pattern):
    with open(path) as f:
        return re.search(pattern, f.read(), re.MULTILINE).group(1)


@in_checkout
def test_one_version_in_r_and_python():
    r = field(os.path.join(ROOT, "DESCRIPTION"), r"^Version:\s*(\S+)")
    py = field(os.path.join(PYTHON, "pyproject.toml"), r'^version\s*=\s*"([^"]+)"')
    assert kelvra.__version__ == py == r


def run(*args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


@in_checkout
def test_the_sdist_carries_the_core_and_builds_outside_the_checkout(tmp_path):
    dist = tmp_path / "dist"
    run(sys.executable, "setup.py", "-q", "egg_info", "--egg-base", str(tmp_path), "sdist",
        "--dist-dir", str(dist), cwd=PYTHON)
    (tarball,) = dist.glob("kelvra-*.tar.gz")
    top = f"kelvra-{kelvra.__version__}/"
    with tarfile.open(tarball) as tar:
        names = set(tar.getnames())
        # plain files only, where this Python can say so
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        tar.extractall(tmp_path / "x", **safe)
    core = {top + "src/core/" + os.path.basename(p)
            for p in glob.glob(os.path.join(CORE, "*.cpp")) + glob.glob(os.path.join(CORE, "*.h"))}
    wanted = core | {top + f for f in ("src/binding.cpp", "setup.py", "pyproject.toml")}
    wanted |= {top + "kelvra/py.typed", top + "kelvra/data/dip_quantiles.csv"}
    assert wanted <= names, sorted(wanted - names)
    # a fresh environment on the base interpreter, away from the checkout
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", str(venv), cwd=tmp_path)
    python = str(venv / "bin" / "python")
    run(python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--no-deps",
        "--disable-pip-version-check", "-q", str(tmp_path / "x" / top), cwd=tmp_path)
    out = run(python, "-P", "-c", "import kelvra, numpy as np; print(kelvra.__version__); "
              "print(kelvra.__file__); "
              "p = np.array([[0.7, 0.2, 0.1], [0.1, 0.8, 0.1], [0.2, 0.2, 0.6]]); "
              "print(kelvra.merge_hierarchy(p).merges['criterion'].tobytes().hex())",
              cwd=tmp_path)
    version, where, criteria = out.split()
    assert version == kelvra.__version__ and where.startswith(str(venv))
    for shipped in ("py.typed", os.path.join("data", "dip_quantiles.csv")):
        assert os.path.isfile(os.path.join(os.path.dirname(where), shipped)), shipped
    p = [[0.7, 0.2, 0.1], [0.1, 0.8, 0.1], [0.2, 0.2, 0.6]]
    assert criteria == kelvra.merge_hierarchy(p).merges["criterion"].tobytes().hex()


@in_checkout
def test_the_build_list_names_every_source_of_the_core_once():
    # both doors compile what src/core/sources.mk lists: a source left out
    # is a missing symbol at load time, in one door or both
    with open(os.path.join(CORE, "sources.mk")) as f:
        text = re.sub(r"#.*", "", f.read()).replace("\\\n", " ")
    listed = re.search(r"^CORE_SOURCES\s*=(.*)$", text, re.MULTILINE).group(1).split()
    on_disk = ["core/" + os.path.basename(p) for p in glob.glob(os.path.join(CORE, "*.cpp"))]
    assert sorted(listed) == sorted(on_disk)


def test_every_public_name_is_documented_and_typed():
    import inspect

    for name in kelvra.__all__ + ["MergedMixture"]:
        obj = getattr(kelvra, name)
        assert inspect.getdoc(obj), name
        members = [m for n, m in vars(obj).items() if callable(m) and not n.startswith("_")] \
            if inspect.isclass(obj) else [obj]
        for f in members:
            assert inspect.getdoc(f), f"{name}.{f.__name__}"
        if inspect.isfunction(obj):
            assert inspect.signature(obj).return_annotation is not inspect.Signature.empty, name


def test_a_tree_without_the_engine_says_what_happened(tmp_path):
    import shutil

    source = os.path.join(PYTHON, "kelvra")
    # a copy of the package's files with no engine, alone and in a checkout
    copy = tmp_path / "bare" / "kelvra"
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("_engine*", "__pycache__"))
    cases = [(tmp_path / "bare", "kelvra's compiled engine (kelvra._engine) is missing from "
              f"{copy}; reinstall the package")]
    if os.path.isfile(os.path.join(PYTHON, "setup.py")) and not glob.glob(os.path.join(source, "_engine*")):
        cases.append((PYTHON, f"kelvra was imported from its source tree ({source}), which holds "
                              "no compiled engine"))
    for where, message in cases:
        done = subprocess.run([sys.executable, "-c", "import kelvra"], cwd=where,
                              capture_output=True, text=True, timeout=120)
        last = done.stderr.strip().splitlines()[-1]
        assert done.returncode != 0 and last.startswith("ImportError: " + message), done.stderr
        assert "circular" not in done.stderr
    if len(cases) == 2:
        # the remedy it gives: -P leaves the current folder out
        out = run(sys.executable, "-P", "-c", "import kelvra; print(kelvra.__file__)", cwd=PYTHON)
        assert not out.strip().startswith(source)
