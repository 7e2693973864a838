# Runs `expr` under `plan` and puts the previous plan back.
under_plan <- function(plan, expr, ...) {
  old <- future::plan(plan, ...)
  on.exit(future::plan(old), add = TRUE)
  expr
}

seeded <- function(seed, expr) {
  set.seed(seed)
  expr
}
