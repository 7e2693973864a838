# The extension compiles the package's one R-free engine from ../src (every
# src/engine*.cpp) with the binding; nothing of the engine is copied here.
import glob
import os
import shlex

import pybind11
from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
core = os.path.relpath(os.path.join(here, "..", "src"), here)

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

sources = ["src/binding.cpp"] + sorted(glob.glob(os.path.join(core, "engine*.cpp")))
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
