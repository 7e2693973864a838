# Everyday targets. Each one installs what it needs first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install test python python-test fma-check flags-check clang-check bench \
	bench-bootstrap bench-threads bench-gaussian bench-python bench-python-estimator \
	bench-many bench-logpath bench-weights bench-gaussian-scale bench-sparse

deps:
	bash tools/install-deps.sh

install: deps
	rm -f src/*.o src/core/*.o src/*.so
	$(R) CMD INSTALL --preclean --no-test-load . >/dev/null

# The R suite, then the Python suite and the test across the two; the last
# line sums both ("N passed, M failed, K skipped").
test: install python
	bash tools/run-all-tests.sh

# Debian's own python3 (the one its python3-* packages serve), whatever
# comes first on PATH.
SYSTEM_PYTHON ?= /usr/bin/python3
VENV = python/.venv

# Builds the extension and installs the package into python/.venv, a
# virtual environment that sees Debian's packages; no package index. Needs
# no R: only Python's own dependencies are installed.
python:
	bash tools/install-deps.sh python
	test -x $(VENV)/bin/python || $(SYSTEM_PYTHON) -m venv --system-site-packages $(VENV)
	cd python && .venv/bin/python -m pip install --no-index --no-build-isolation --no-deps \
	  --disable-pip-version-check -q .

# The Python suite alone.
python-test: python
	cd python && .venv/bin/python -P -m pytest -q -p no:cacheprovider tests

# The tests on a build with FMA-capable flags: results must not change.
fma-check: deps
	bash tools/fma-check.sh

# Builds with the flags users put in Makevars: -ffast-math, -Ofast and
# -fassociative-math, -freciprocal-math, -fno-signed-zeros must be refused
# (at build or at load); -ffp-contract=fast, -O3 -march=native and clang's
# -O3 -march=native must keep every bit (the suite runs on each). ~6 min.
flags-check: deps
	bash tools/install-deps.sh clang
	bash tools/flags-check.sh

# The suite on a build by clang at -O3 -march=native.
clang-check: deps
	bash tools/install-deps.sh clang
	bash tools/flags-check.sh clang

# Timings against the plain yardstick with the thread tables, about 25
# minutes (writes bench/results.md and bench/results-threads.md); then the
# bootstrap timings, the ridgeline merging against plain R, Python beside
# R and its estimator, many components and the log path: about an hour.
bench: install python
	bash tools/install-deps.sh bench
	$(RSCRIPT) bench/run.R
	$(RSCRIPT) bench/bootstrap.R
	$(RSCRIPT) bench/gaussian.R
	$(RSCRIPT) bench/python.R
	$(VENV)/bin/python -P bench/python_estimator.py
	$(RSCRIPT) bench/many.R
	$(RSCRIPT) bench/logpath.R

# Only merge_hierarchy(criterion = "ridge.ratio") against a plain R
# coarse-grid computation, K = 8 to 30, d = 2 to 10, about 4 minutes;
# writes bench/gaussian-results.md.
bench-gaussian: install
	$(RSCRIPT) bench/gaussian.R

# Only the Gaussian hierarchy against its criterion matrix, "bhat" and
# "ridge.ratio" at K = 2,000 and 5,000 (d = 5) and a 5,000-leaf cohort
# (d = 10), on 8 threads; minutes; writes bench/gaussian-scale-results.md.
bench-gaussian-scale: install
	$(RSCRIPT) bench/gaussian-scale.R

# The Python package's merge_hierarchy() beside R's, four pairs at N = 1e6,
# K = 30, about a minute and a half; writes bench/results-python.md.
bench-python: install python
	$(RSCRIPT) bench/python.R

# MergedMixture.fit against GaussianMixture.fit plus merge_hierarchy() on
# the same data, about a minute; writes bench/results-python-estimator.md.
bench-python-estimator: python
	$(VENV)/bin/python -P bench/python_estimator.py

# The log path of "coda" and "coda.norm" against the probability path at
# N = 1e6, K = 30, 1 and 8 threads (prints its table).
bench-logpath: install
	$(RSCRIPT) bench/logpath.R

# The sum hierarchy without and with observation weights, N = 2e5, K = 20,
# a couple of minutes.
bench-weights: install
	$(RSCRIPT) bench/weights.R

# Sparse posteriors: the whole hierarchy and the criterion matrix on rows of
# a few nonzeros, with each call's peak memory; sizes from BENCH_ROWS,
# BENCH_MANY and BENCH_WHOLE (see the script); writes
# bench/results-sparse.md.
bench-sparse: install
	$(RSCRIPT) bench/sparse.R

# bootstrap_hierarchy() with B = 200 at N = 10,000, K = 20 on 1 and on 4
# workers, about a minute; writes bench/bootstrap-results.md.
bench-bootstrap: install
	$(RSCRIPT) bench/bootstrap.R

# Only the thread table (1, 2, 4, 8 threads, N = 1e6, K = 30), the whole
# merge_hierarchy() call against the engine (1 and 8 threads) and the
# interrupt latency, about 13 minutes; writes bench/results-threads.md.
# BENCH_THREADS="1,2,4,8", BENCH_REPS=2 and BENCH_MIN_SECONDS=10 choose the
# counts, the least rounds and how long short runs are repeated.
bench-threads: install
	$(RSCRIPT) bench/threads.R

.PHONY: demo docs
DEMO_OUT ?= demo-output

# Merges the components of a mixture fitted to Old Faithful, prints the
# hierarchy and the suggested number of clusters, writes two PNG plots.
demo: install
	$(RSCRIPT) tools/demo.R $(DEMO_OUT)

# Regenerates man/ and NAMESPACE from the roxygen comments in R/.
docs:
	bash tools/install-deps.sh docs
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = "source")'

.PHONY: check sanitize valgrind

# R CMD build, then R CMD check --as-cran (offline) on the tarball; fails
# unless the check ends in "Status: OK". About 2.5 minutes.
check: deps
	bash tools/install-deps.sh check
	bash tools/check.sh

# The test suite and a 100,000-call fuzz run on an ASan + UBSan build of
# the package; fails on any sanitizer report. FUZZ_CALLS, FUZZ_SEED.
sanitize: deps
	bash tools/sanitize.sh

# The test suite under valgrind memcheck; fails on any error and on any
# byte definitely lost from the package.
valgrind: deps
	bash tools/install-deps.sh valgrind
	bash tools/valgrind.sh

# Many components: merge_hierarchy() against criterion_matrix() at K = 1,000
# and 2,000 (N = 20 and 10,000, all 18 pairs), K = 5,000 at N = 1,000 with
# its peak memory, K = 200 at N = 1e6 (writes bench/results-many.md).
# About 15 minutes at 8 threads (estimated: a run of 4 of the 18 pairs took
# 4.6 minutes on a shared machine).
bench-many: install
	$(RSCRIPT) bench/many.R

