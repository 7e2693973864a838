# The extension compiles the R-free core with the binding. In a checkout the
# core lives once, in ../src/core, and is built from there; an sdist carries
# a copy in src/core, made only when the sdist is. Either way the sources
# are the ones src/core/sources.mk lists, the list R's build reads too.
import os
import re
import shlex
import shutil

import pybind11
from setuptools import Extension, setup
from setuptools.command.sdist import sdist

here = os.path.dirname(os.path.abspath(__file__))
in_checkout = os.path.isfile(os.path.join(here, "..", "src", "core", "sources.mk"))
# where the paths of the list start (the list's paths begin with core/)
src = os.path.join("..", "src") if in_checkout else "src"
list_file = os.path.join(src, "core", "sources.mk")


def core_sources():
    """The core's sources, as src/core/sources.mk lists them."""
    if not os.path.isfile(os.path.join(here, list_file)):
        raise SystemExit("kelvra: the core's sources (src/core) are missing")
    with open(os.path.join(here, list_file)) as f:
        text = re.sub(r"#.*", "", f.read()).replace("\\\n", " ")
    found = re.search(r"^CORE_SOURCES\s*=(.*)$", text, re.MULTILINE)
    if not found:
        raise SystemExit(f"kelvra: {list_file} lists no CORE_SOURCES")
    return [os.path.join(src, *name.split("/")) for name in found.group(1).split()]


class sdist_with_core(sdist):
    """An sdist that carries the core: its sources, headers and list."""

    def make_release_tree(self, base_dir, files):
        # the checkout's ../src/core paths would land outside the tree
        files = [f for f in files if not os.path.normpath(f).startswith("..")]
        super().make_release_tree(base_dir, files)
        core = os.path.join(here, src, "core")
        target = os.path.join(base_dir, "src", "core")
        os.makedirs(target, exist_ok=True)
        for name in sorted(os.listdir(core)):
            if name.endswith((".cpp", ".h")) or name == "sources.mk":
                shutil.copy2(os.path.join(core, name), target)


# Results are defined bit for bit; these flags change them (fp_contract.h
# catches those the compiler announces, this also those it does not).
value_changing = ("-ffast-math", "-Ofast", "-fassociative-math", "-freciprocal-math",
                  "-fno-signed-zeros", "-ffinite-math-only", "-funsafe-math-optimizations",
                  "-fno-honor-nans", "-fno-honor-infinities")
for var in ("CFLAGS", "CXXFLAGS", "CPPFLAGS"):
    for flag in shlex.split(os.environ.get(var, "")):
        if flag in value_changing:
            raise SystemExit(
                f"kelvra's results are defined bit for bit; {flag} changes them; "
                f"remove it from {var}"
            )

core = os.path.join(src, "core")
# the binding: the module and one file per topic, beside their shared header
binding = sorted(os.path.join("src", n) for n in os.listdir(os.path.join(here, "src"))
                 if n.startswith("binding") and n.endswith(".cpp"))
sources = binding + core_sources()
# setuptools rebuilds on a changed source only; the headers count too
headers = sorted(os.path.join(core, n) for n in os.listdir(os.path.join(here, core))
                 if n.endswith(".h")) + [os.path.join("src", "binding.h")]

engine = Extension(
    "kelvra._engine",
    sources=sources,
    include_dirs=[core, pybind11.get_include()],
    depends=headers,
    language="c++",
    extra_compile_args=["-std=c++17", "-O2", "-fopenmp", "-fvisibility=hidden"],
    extra_link_args=["-fopenmp"],
)

setup(ext_modules=[engine], cmdclass={"sdist": sdist_with_core})
