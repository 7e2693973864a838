# The plain reference of the library's definitions in the layouts of the
# entry points: slow, one operation at a time, in the order the results are
# defined by. Indices are 0-based as in the library.

call_entry <- function(name, ...) {
  .Call(paste0("kelvra_", name), ..., PACKAGE = "kelvra")
}

# The package's own plain definitions (R/reference.R), in the shapes the
# tests call them in.
reference <- function(name) getFromNamespace(paste0("reference_", name), "kelvra")

# The nine functions on one row v, 0-based a and b, as the entry points take them.
row_weight <- function(weight) {
  function(v, a, b) {
    d <- reference("dominance")(matrix(v, 1))[1, ]
    reference("weight")(weight, v[a + 1], d[a + 1])
  }
}
row_score <- function(score) {
  function(v, a, b) {
    d <- reference("dominance")(matrix(v, 1))[1, ]
    reference("score")(score, v[a + 1], v[b + 1], d[b + 1])
  }
}

ref_functions <- list(
  omega_const = row_weight("cnst"),
  omega_prop = row_weight("prop"),
  omega_dich = row_weight("dich"),
  lambda_prop = row_score("prop"),
  lambda_entropy = row_score("entr"),
  lambda_demp = row_score("demp"),
  lambda_dempMod = row_score("demp.mod"),
  lambda_coda = row_score("coda"),
  lambda_codaNorm = row_score("coda.norm")
)

# Method names as the R caller gives them, with the reference functions.
ref_weights <- list(
  cnst = ref_functions$omega_const,
  prop = ref_functions$omega_prop,
  dich = ref_functions$omega_dich
)
ref_scores <- list(
  entr = ref_functions$lambda_entropy,
  demp = ref_functions$lambda_demp,
  demp.mod = ref_functions$lambda_dempMod,
  coda = ref_functions$lambda_coda,
  coda.norm = ref_functions$lambda_codaNorm,
  prop = ref_functions$lambda_prop
)
method_pairs <- expand.grid(
  weight = names(ref_weights), score = names(ref_scores),
  stringsAsFactors = FALSE
)

# The criterion matrix: per pair, row by row, the weighted score added to
# the sum after rounding.
ref_matrix <- function(P, weight, score) reference("criteria")(P, weight, score)

ref_best <- function(P, weight, score) {
  best <- reference("best")(ref_matrix(P, weight, score))
  if (best$a < 0) return(list(pair = c(-1, -1), value = best$value))
  list(pair = c(best$a, best$b), value = best$value)
}

# Joins columns a and b (0-based) at min(a, b); later columns move down.
ref_merge <- function(P, a, b, product = FALSE) {
  out <- reference("join")(P, a + 1, b + 1, product)
  dimnames(out) <- NULL
  out
}

# Partitions as lists of sorted component numbers; joining a and b puts
# the union at min(a, b).
ref_join <- function(partition, a, b) {
  lo <- min(a, b) + 1
  hi <- max(a, b) + 1
  partition[[lo]] <- sort(c(partition[[lo]], partition[[hi]]))
  partition[-hi]
}

ref_hierarchy <- function(P, weight, score) {
  K <- ncol(P)
  partition <- as.list(as.numeric(seq_len(K)))
  levels <- vector("list", K)
  values <- numeric(K)
  if (K == 1) values[1] <- ref_best(P, weight, score)$value
  k <- K
  while (k >= 2) {
    levels[[k]] <- partition
    best <- ref_best(P, weight, score)
    values[k - 1] <- best$value
    if (k == 2) break
    if (best$pair[1] < 0) stop("no pair of clusters has a comparable criterion")
    P <- ref_merge(P, best$pair[1], best$pair[2])
    partition <- ref_join(partition, best$pair[1], best$pair[2])
    k <- k - 1
  }
  levels[[1]] <- list(as.numeric(seq_len(K)))
  list(levels, values)
}

ref_hierarchy_mult <- function(P, weight, score) {
  K <- ncol(P)
  out <- vector("list", K)
  partition <- as.list(seq_len(K))
  for (i in seq_len(max(K - 1, 0))) {
    k <- K - i + 1
    out[i] <- list(partition)
    if (k == 2) break
    best <- ref_best(P, weight, score)
    if (best$pair[1] < 0) stop("no pair of clusters has a comparable criterion")
    P <- ref_merge(P, best$pair[1], best$pair[2], product = TRUE)
    partition <- ref_join(partition, best$pair[1], best$pair[2])
  }
  out
}

# Small posteriors that each expose something: exact zeros (infinite and
# NaN log scores), ties, NaN, Inf, values near the ends of the double range.
random_posterior <- function(n, k, zeros = 0, seed = 1) {
  set.seed(seed)
  x <- matrix(rexp(n * k), n, k)
  x[sample(length(x), round(zeros * length(x)))] <- 0
  x[rowSums(x) == 0, 1] <- 1
  x / rowSums(x)
}

posterior_fixtures <- function() {
  tied <- rbind(c(0.5, 0.5, 0, 0), c(0.25, 0.25, 0.25, 0.25), c(0.4, 0.1, 0.4, 0.1),
                c(0.5, 0.5, 0, 0), c(0, 0, 0.5, 0.5))
  with_nan <- random_posterior(6, 4, seed = 3)
  with_nan[2, 3] <- NaN
  with_inf <- random_posterior(6, 4, seed = 4)
  with_inf[5, 2] <- Inf
  extremes <- random_posterior(6, 4, zeros = 0.2, seed = 5)
  extremes[1, ] <- c(1e-320, 1 - 1e-300, 1e-300, 0)
  extremes[2, ] <- c(1e300, 1e-5, 0.5, 1e-200)
  list(
    random = random_posterior(8, 4, seed = 2),
    zeros = random_posterior(10, 5, zeros = 0.3, seed = 6),
    tied = tied,
    with_nan = with_nan,
    with_inf = with_inf,
    extremes = extremes,
    no_rows = matrix(numeric(0), 0, 3),
    one_column = matrix(c(0.2, 1, 0), 3, 1)
  )
}

# The levels and merges merge_hierarchy() must give, in its layout, from the
# plain reference; "no pair" where a level above two has no comparable pair.
ref_levels_and_merges <- function(P, weight, score, product = FALSE) {
  steps <- reference("merges")(unname(as.matrix(P)), weight, score, product)
  if (!is.list(steps)) return(steps)
  K <- ncol(P)
  none <- steps$a < 0
  a <- ifelse(none, 0L, steps$a)
  b <- ifelse(none, 1L, steps$b)
  levels <- vector("list", K)
  partition <- as.list(seq_len(K))
  if (K > 0) levels[[K]] <- partition
  for (s in seq_along(a)) {
    partition <- ref_join(partition, a[[s]], b[[s]])
    levels[[K - s]] <- partition
  }
  n <- length(a)
  list(levels = levels, merges = data.frame(
    step = seq_len(n), clusters = K - seq_len(n) + 1L, first = a + 1L, second = b + 1L,
    criterion = ifelse(none, NA_real_, steps$value)
  ))
}

# Column j of level k's merged posterior: the sum of its components'
# columns, joined in the order the merges joined them.
ref_merged_posterior <- function(P, merges, k) {
  P <- unname(as.matrix(P))
  for (s in seq_len(ncol(P) - k)) P <- ref_merge(P, merges$first[[s]] - 1, merges$second[[s]] - 1)
  P
}

# A merged cluster re-estimated from the data x (n x d) weighted by its
# summed posterior columns z (n x parts), each sum a plain loop in order:
# the columns from the first, the weights' total and the weighted mean over
# the rows from 0, then the cross products of sqrt(w_i) (x_i - mean), as
# cov.wt(x, w, method = "ML") forms them.
plain_reestimated <- function(x, z) {
  w <- Reduce(`+`, lapply(seq_len(ncol(z)), function(j) z[, j]))
  total <- 0
  for (i in seq_along(w)) total <- total + w[[i]]
  mean <- numeric(ncol(x))
  root <- numeric(nrow(x))
  for (i in seq_len(nrow(x))) {
    wi <- w[[i]] / total
    mean <- mean + wi * x[i, ]
    root[[i]] <- sqrt(wi)
  }
  cross <- matrix(0, ncol(x), ncol(x))
  for (i in seq_len(nrow(x))) {
    dev <- root[[i]] * (x[i, ] - mean)
    cross <- cross + outer(dev, dev)
  }
  list(mean = mean, sigma = cross)
}

# The result of `expr`, or "no pair" where a level of three or more clusters
# has no comparable pair; any other error passes.
or_no_pair <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (grepl("no pair of clusters", conditionMessage(e))) "no pair" else stop(e)
  })
}

# What each entry point must give for posterior x under weight w and score
# s, from the plain reference, by the name the entry table uses; each
# result is computed when first read.
reference_results <- function(x, w, s) {
  P <- unname(as.matrix(x))
  out <- new.env()
  delayedAssign("matrix", ref_matrix(P, w, s), assign.env = out)
  delayedAssign("named_matrix", {
    m <- ref_matrix(P, w, s)
    dimnames(m) <- list(component_names(x), component_names(x))
    m
  }, assign.env = out)
  delayedAssign("sum_partitions", or_no_pair(ref_hierarchy(P, w, s)), assign.env = out)
  delayedAssign("product_partitions", or_no_pair(ref_hierarchy_mult(P, w, s)), assign.env = out)
  delayedAssign("sum_steps", reference("merges")(P, w, s, FALSE), assign.env = out)
  delayedAssign("product_steps", reference("merges")(P, w, s, TRUE), assign.env = out)
  delayedAssign("sum_hierarchy", ref_levels_and_merges(x, w, s, FALSE), assign.env = out)
  delayedAssign("product_hierarchy", ref_levels_and_merges(x, w, s, TRUE), assign.env = out)
  out
}

# Rows whose maximum and dominating cluster change in every way a merge can
# change them, each in all column rotations so that some merge meets it:
# a joined value that reaches or passes the maximum (a new tie, tied owners
# joined), falls below it (a negative value, a product), becomes NaN
# (Inf + -Inf, 0 * Inf), and rows of signed zeros and -Inf.
level_to_level_fixture <- function() {
  special <- rbind(
    c(0.25, 0.25, 0.5, 0, 0, 0), c(0.5, 0.5, 0, 0, 0, 0), c(0.6, -0.7, 0.3, 0.1, 0.2, 0.5),
    c(Inf, -Inf, 0.2, 0.3, 0.1, 0.4), c(0, Inf, 0.1, 0.2, 0.3, 0.4),
    c(-Inf, 0.1, 0.2, 0.3, 0.4, -Inf), c(-0, 0, -0, 0, -0, 0), c(0.9, 0.05, 0.05, 0, 0, 0)
  )
  rotate <- function(v, by) v[(seq_along(v) + by - 1) %% length(v) + 1]
  rotated <- do.call(rbind, lapply(0:5, function(by) t(apply(special, 1, rotate, by = by))))
  rbind(random_posterior(30, 6, zeros = 0.3, seed = 21), rotated)
}

# Rows the pass after a merge must read again whole, at every level and in
# every block of a threaded run: under the product each row whose maximum a
# merged cluster held drops below its runner-up, and rows tied at the
# maximum lose the tie when the joined value falls below it. The pass
# writes their new maximum and owner, and the sums that follow read them.
settled_rows_fixture <- function() {
  tied <- rbind(c(0.3, 0.3, 0.2, 0.1, 0.1), c(0.1, 0.35, 0.35, 0.1, 0.1),
                c(0.25, 0.05, 0.25, 0.2, 0.25))
  rotate <- function(v, by) v[(seq_along(v) + by - 1) %% length(v) + 1]
  rotated <- do.call(rbind, lapply(0:4, function(by) t(apply(tied, 1, rotate, by = by))))
  rbind(random_posterior(60, 5, seed = 31), rotated)
}

# Enough rows for several blocks per thread, with zeros, subnormal values
# and repeated rows.
threaded_fixture <- function() {
  P <- random_posterior(300, 7, zeros = 0.25, seed = 11)
  P[sample(length(P), 5)] <- 1e-310
  P[c(4, 9), ] <- P[c(1, 1), ]
  P
}
