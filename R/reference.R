# The plain definitions of the weights, scores, criteria and merges, slow
# and written for reading: each value by the IEEE operations of its
# definition, in their order. kelvra_selfcheck() and the tests hold the
# engine to them. Positions are 1-based, except where a result is in the
# engine's layout.

reference_log <- function(x) suppressWarnings(log(x))

# x log x, with 0 log 0 = 0.
reference_xlog <- function(x) {
  out <- reference_log(x) * x
  out[!is.na(x) & x == 0] <- 0
  out
}

# D[i, c] is 1 where column c holds the maximum of row i (every one of tied
# maxima does), else 0; a NaN in a row gives its every column 0.
reference_dominance <- function(P, columns = seq_len(ncol(P))) {
  D <- matrix(1, nrow(P), length(columns))
  for (c in seq_along(columns)) for (j in seq_len(ncol(P))) {
    holds <- P[, columns[[c]]] >= P[, j]
    D[is.na(holds) | !holds, c] <- 0
  }
  D
}

# The weights for first cluster a, from its values `va` and whether it
# dominates (`da`); elementwise, over rows or over pairs alike.
reference_weight <- function(weight, va, da) {
  switch(weight, cnst = rep(1, length(va)), prop = va, dich = da)
}

# The scores of the pair (a, b) from the values `va`, `vb` and whether b
# dominates (`db`), elementwise.
reference_score <- function(score, va, vb, db) {
  switch(score,
    entr = {
      t <- reference_xlog(va + vb)
      t <- t - reference_xlog(va)
      t - reference_xlog(vb)
    },
    demp = db,
    demp.mod = {
      s <- va + vb
      vb / s
    },
    coda = reference_log(vb / va),
    # expanded, as the library computes it: 2 la lb - lb^2 - la^2
    coda.norm = {
      la <- reference_log(va)
      lb <- reference_log(vb)
      t <- la + la
      t <- t * lb
      t <- t - lb * lb
      t - la * la
    },
    prop = vb
  )
}

# The per-observation weights and scores of the columns of P, in the form
# merge_hierarchy() takes as R functions.
reference_weight_of <- function(P, a, weight) {
  reference_weight(weight, P[, a], reference_dominance(P, a)[, 1])
}
reference_score_of <- function(P, a, b, score) {
  reference_score(score, P[, a], P[, b], reference_dominance(P, b)[, 1])
}

# The K x K criterion matrix: per ordered pair, the weighted scores summed
# in row order, each product rounded before it is added, over the sum of
# the weights. With observation weights `u`, row i's weighted score and
# weight are each multiplied by u[i], and a row of weight 0 is skipped.
reference_criteria <- function(P, weight, score, u = NULL) {
  K <- ncol(P)
  a <- rep(seq_len(K), times = K)
  b <- rep(seq_len(K), each = K)
  D <- reference_dominance(P)
  sum_ws <- numeric(K * K)
  sum_w <- numeric(K * K)
  for (i in seq_len(nrow(P))) {
    v <- P[i, ]
    d <- D[i, ]
    w <- reference_weight(weight, v[a], d[a])
    ws <- w * reference_score(score, v[a], v[b], d[b])
    if (!is.null(u)) {
      if (u[[i]] == 0) next
      ws <- ws * u[[i]]
      w <- w * u[[i]]
    }
    sum_ws <- ws + sum_ws
    sum_w <- sum_w + w
  }
  matrix(sum_ws / sum_w, K, K)
}

# The off-diagonal cell with the largest criterion, the first in row order
# (a outer, b inner), NaN never: list(a, b, value) with 0-based positions,
# or (-1, -1, the lowest double) when no cell compares.
reference_best <- function(M) {
  best <- list(a = -1L, b = -1L, value = -.Machine$double.xmax)
  for (a in seq_len(ncol(M))) for (b in seq_len(ncol(M))) {
    if (a != b && isTRUE(M[a, b] > best$value)) best <- list(a = a - 1L, b = b - 1L, value = M[a, b])
  }
  best
}

# Columns a and b (1-based) of P joined at the lower position, by sum or by
# product in the order (a, b); the columns after the higher one move down.
reference_join <- function(P, a, b, product = FALSE) {
  lo <- min(a, b)
  hi <- max(a, b)
  P[, lo] <- if (product) P[, a] * P[, b] else P[, a] + P[, b]
  P[, -hi, drop = FALSE]
}

# The merges of a hierarchy as the engine reports them: per level the
# best pair (0-based) and its value, down to two clusters; "no pair" when a
# level above two has no comparable pair. `u` as for reference_criteria().
reference_merges <- function(P, weight, score, product, u = NULL) {
  a <- b <- integer(0)
  value <- numeric(0)
  while (ncol(P) >= 2) {
    best <- reference_best(reference_criteria(P, weight, score, u))
    a <- c(a, best$a)
    b <- c(b, best$b)
    value <- c(value, best$value)
    if (ncol(P) == 2) break
    if (best$a < 0) return("no pair")
    P <- reference_join(P, best$a + 1L, best$b + 1L, product)
  }
  list(a = a, b = b, value = value)
}
