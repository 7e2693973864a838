# The core's sources, listed once (paths from src/): src/Makevars includes
# this file and python/setup.py reads the names, so a new source goes here
# and both doors build it.
CORE_SOURCES = \
  core/bootstrap.cpp \
  core/dip.cpp \
  core/dip_rules.cpp \
  core/engine.cpp \
  core/engine_buffers.cpp \
  core/engine_columns.cpp \
  core/engine_levels.cpp \
  core/engine_pairs.cpp \
  core/engine_plain.cpp \
  core/engine_rows.cpp \
  core/engine_weighted.cpp \
  core/exact_sum.cpp \
  core/gaussian.cpp \
  core/gaussian_data.cpp \
  core/gaussian_input.cpp \
  core/gaussian_ridge.cpp \
  core/input_checks.cpp \
  core/levels.cpp \
  core/linalg.cpp \
  core/log_posterior.cpp \
  core/merge_table.cpp \
  core/names.cpp \
  core/prediction.cpp \
  core/probe.cpp \
  core/rule_cutoffs.cpp \
  core/sparse_engine.cpp \
  core/sparsify.cpp \
  core/suggest.cpp \
  core/text.cpp \
  core/threads.cpp \
  core/zeros.cpp
