# Plain R reference of the library's definitions: slow, one operation at a
# time, in the order the results are defined by. Indices are 0-based as in
# the library.

call_entry <- function(name, ...) {
  .Call(paste0("kelvra_", name), ..., PACKAGE = "kelvra")
}

ref_xlog <- function(x) if (isTRUE(x == 0)) 0 else suppressWarnings(log(x)) * x

ref_dominates <- function(v, c) {
  x <- v[c + 1]
  for (j in seq_along(v)) if (!isTRUE(x >= v[j])) return(0)
  1
}

ref_log <- function(x) suppressWarnings(log(x))

ref_functions <- list(
  omega_const = function(v, a, b) 1,
  omega_prop = function(v, a, b) v[a + 1],
  omega_dich = function(v, a, b) ref_dominates(v, a),
  lambda_prop = function(v, a, b) v[b + 1],
  lambda_entropy = function(v, a, b) {
    va <- v[a + 1]
    vb <- v[b + 1]
    s <- va + vb
    t <- ref_xlog(s)
    t <- t - ref_xlog(va)
    t - ref_xlog(vb)
  },
  lambda_demp = function(v, a, b) ref_dominates(v, b),
  lambda_dempMod = function(v, a, b) {
    s <- v[a + 1] + v[b + 1]
    v[b + 1] / s
  },
  lambda_coda = function(v, a, b) ref_log(v[b + 1] / v[a + 1]),
  lambda_codaNorm = function(v, a, b) {
    la <- ref_log(v[a + 1])
    lb <- ref_log(v[b + 1])
    t <- la + la
    t <- t * lb
    t <- t - lb * lb
    t - la * la
  }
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

# Pair criterion: one row at a time, the weighted score added to the sum
# after rounding, in row order.
ref_criterion <- function(P, a, b, weight, score) {
  w_fn <- ref_weights[[weight]]
  s_fn <- ref_scores[[score]]
  S <- 0
  W <- 0
  for (i in seq_len(nrow(P))) {
    v <- P[i, ]
    w <- w_fn(v, a, b)
    s <- s_fn(v, a, b)
    S <- (w * s) + S
    W <- W + w
  }
  S / W
}

ref_matrix <- function(P, weight, score) {
  K <- ncol(P)
  M <- matrix(0, K, K)
  for (a in seq_len(K) - 1L) for (b in seq_len(K) - 1L) {
    M[a + 1, b + 1] <- ref_criterion(P, a, b, weight, score)
  }
  M
}

ref_best <- function(P, weight, score) {
  best <- list(pair = c(-1, -1), value = -.Machine$double.xmax)
  K <- ncol(P)
  for (a in seq_len(K) - 1L) for (b in seq_len(K) - 1L) {
    if (a == b) next
    v <- ref_criterion(P, a, b, weight, score)
    if (isTRUE(v > best$value)) best <- list(pair = c(a, b), value = v)
  }
  best
}

# Joins columns a and b (0-based) at min(a, b); later columns move down.
ref_merge <- function(P, a, b, product = FALSE) {
  lo <- min(a, b) + 1
  hi <- max(a, b) + 1
  joined <- if (product) P[, a + 1] * P[, b + 1] else P[, a + 1] + P[, b + 1]
  out <- P
  out[, lo] <- joined
  out <- out[, -hi, drop = FALSE]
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
