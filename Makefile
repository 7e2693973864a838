# Everyday targets. Each one installs what it needs first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install test

deps:
	bash tools/install-deps.sh

install: deps
	$(R) CMD INSTALL --preclean --no-test-load . >/dev/null

test: install
	$(RSCRIPT) tools/run-tests.R
