# Everyday targets. Each one installs what it needs first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install test fma-check bench

deps:
	bash tools/install-deps.sh

install: deps
	$(R) CMD INSTALL --preclean --no-test-load . >/dev/null

test: install
	$(RSCRIPT) tools/run-tests.R

# The tests on a build with FMA-capable flags: results must not change.
fma-check: deps
	bash tools/fma-check.sh

# Timings against the plain yardstick, about 15 minutes; writes bench/results.md.
bench: install
	bash tools/install-deps.sh bench
	$(RSCRIPT) bench/run.R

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
