# The extension compiles the R-free core with the binding. In the checkout
# the core lives once, in ../src/core; it is copied to src/core here (not
# kept in git) so that an sdist carries it and builds outside the checkout.
import glob
import os
import shlex
import shutil

import pybind11
from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
checkout_core = os.path.join(here, "..", "src", "core")
core = os.path.join("src", "core")


def copy_core():
    """Refresh src/core from the checkout's core, when there is one."""
    if not os.path.isdir(checkout_core):
        if not glob.glob(os.path.join(here, core, "*.cpp")):
            raise SystemExit("kelvra: the core's sources (src/core) are missing")
        return
    target = os.path.join(here, core)
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    for path in glob.glob(os.path.join(checkout_core, "*.[ch]*")):
        if path.endswith((".cpp", ".h")):
            shutil.copy2(path, target)


# Results are defined bit for bit; these flags change them (fp_contract.h
# catches those the compiler announces, this also those it does not).
value_changing = ("-ffast-math", "-Ofast", "-fassociative-math", "-freciprocal-math",
                  "-fno-signed-zeros", "-ffinite-math-only", "-funsafe-math-optimizations")
for var in ("CFLAGS", "CXXFLAGS", "CPPFLAGS"):
    for flag in shlex.split(os.environ.get(var, "")):
        if flag in value_changing:
            raise SystemExit(
                f"kelvra's results are defined bit for bit; {flag} changes them; "
                f"remove it from {var}"
            )

copy_core()
sources = ["src/binding.cpp"] + sorted(glob.glob(os.path.join(core, "*.cpp")))
# setuptools rebuilds on a changed source only; the headers count too
headers = sorted(glob.glob(os.path.join(core, "*.h")))

engine = Extension(
    "kelvra._engine",
    sources=sources,
    include_dirs=[core, pybind11.get_include()],
    depends=headers,
    language="c++",
    extra_compile_args=["-std=c++17", "-O2", "-fopenmp", "-fvisibility=hidden"],
    extra_link_args=["-fopenmp"],
)

setup(ext_modules=[engine])
