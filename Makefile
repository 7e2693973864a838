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
