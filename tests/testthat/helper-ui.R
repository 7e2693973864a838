# Fixtures for the tests of the user-facing functions.

# n random posterior rows over k components; uneven component sizes so that
# the criteria differ and the merges are well defined.
ui_random_posterior <- function(n, k, seed, names = NULL) {
  set.seed(seed)
  x <- matrix(rexp(n * k), n, k) * rep(seq_len(k), each = n)
  x <- x / rowSums(x)
  colnames(x) <- names
  x
}

# Components A and C overlap (observations split between them), B stands
# apart: every sensible criterion joins A with C first.
overlap_posterior <- rbind(
  c(A = 0.55, B = 0.00, C = 0.45),
  c(0.40, 0.02, 0.58),
  c(0.60, 0.01, 0.39),
  c(0.02, 0.97, 0.01),
  c(0.00, 1.00, 0.00),
  c(0.35, 0.05, 0.60)
)

# Posteriors of every shape the hierarchy tests run on.
hierarchy_fixtures <- list(
  faithful = faithful_posterior,
  random_6 = ui_random_posterior(40, 6, seed = 1),
  random_9 = ui_random_posterior(25, 9, seed = 2, names = LETTERS[1:9]),
  overlap = overlap_posterior
)

# The builder's hierarchy in the layout of merge_hierarchy()'s levels.
as_levels <- function(partitions) {
  lapply(partitions, function(level) lapply(level, as.integer))
}

# Runs `expr` and returns what tracemem() reported about `x` meanwhile.
copies_of <- function(x, expr) {
  tracemem(x)
  on.exit(untracemem(x))
  out <- capture.output(force(expr))
  grep("tracemem", out, value = TRUE)
}

# Under weight "dich" and score "coda", A and C merge on a finite criterion,
# but the last two clusters score -Inf one way and NaN the other: the last merge has no
# comparable criterion.
no_last_pair <- rbind(c(A = 0.6, B = 0, C = 0.4), c(0.1, 0.8, 0.1))
