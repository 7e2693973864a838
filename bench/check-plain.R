# Checks the plain yardstick (bench/plain.cpp) against straightforward R
# loops on small inputs, so that on large inputs, where R is too slow, its
# agreement with the package means something. Run from the repository root:
#   Rscript bench/check-plain.R
# or source() it after plain.cpp is compiled and call check_plain().

r_xlog <- function(x) if (isTRUE(x == 0)) 0 else suppressWarnings(log(x)) * x
r_log <- function(x) suppressWarnings(log(x))
r_dominates <- function(v, c) {
  for (j in seq_along(v)) if (!isTRUE(v[c + 1] >= v[j])) return(0)
  1
}

# The nine row functions, 0-based a and b, one rounded operation per step.
r_row <- list(
  omega_const = function(v, a, b) 1,
  omega_prop = function(v, a, b) v[a + 1],
  omega_dich = function(v, a, b) r_dominates(v, a),
  lambda_prop = function(v, a, b) v[b + 1],
  lambda_entropy = function(v, a, b) {
    t <- r_xlog(v[a + 1] + v[b + 1])
    t <- t - r_xlog(v[a + 1])
    t - r_xlog(v[b + 1])
  },
  lambda_demp = function(v, a, b) r_dominates(v, b),
  lambda_dempMod = function(v, a, b) v[b + 1] / (v[a + 1] + v[b + 1]),
  lambda_coda = function(v, a, b) r_log(v[b + 1] / v[a + 1]),
  lambda_codaNorm = function(v, a, b) {
    la <- r_log(v[a + 1])
    lb <- r_log(v[b + 1])
    t <- (la + la) * lb
    t <- t - lb * lb
    t - la * la
  }
)
r_weights <- list(
  cnst = "omega_const", prop = "omega_prop", dich = "omega_dich"
)
r_scores <- list(
  entr = "lambda_entropy", demp = "lambda_demp", demp.mod = "lambda_dempMod",
  coda = "lambda_coda", coda.norm = "lambda_codaNorm", prop = "lambda_prop"
)

r_criterion <- function(P, a, b, w, s) {
  S <- 0
  W <- 0
  for (i in seq_len(nrow(P))) {
    wi <- r_row[[r_weights[[w]]]](P[i, ], a, b)
    si <- r_row[[r_scores[[s]]]](P[i, ], a, b)
    S <- wi * si + S
    W <- W + wi
  }
  S / W
}

r_criterion_matrix <- function(P, w, s) {
  k <- ncol(P)
  M <- matrix(0, k, k)
  for (a in seq_len(k) - 1) for (b in seq_len(k) - 1) {
    M[a + 1, b + 1] <- r_criterion(P, a, b, w, s)
  }
  M
}

r_best_pair <- function(P, w, s) {
  best <- -.Machine$double.xmax
  pair <- c(-1, -1)
  for (a in seq_len(ncol(P)) - 1) for (b in seq_len(ncol(P)) - 1) {
    if (a == b) next
    v <- r_criterion(P, a, b, w, s)
    if (isTRUE(v > best)) {
      best <- v
      pair <- c(a, b)
    }
  }
  list(pair, best)
}

# Joined column at min(a, b), the later columns moved down; op is `+` or `*`.
r_merge <- function(P, a, b, op) {
  lo <- min(a, b) + 1
  hi <- max(a, b) + 1
  R <- P[, -hi, drop = FALSE]
  R[, lo] <- op(P[, a + 1], P[, b + 1])
  dimnames(R) <- NULL
  R
}

# Clusters as lists of 1-based components, merged as the columns are.
r_join <- function(part, a, b) {
  lo <- min(a, b) + 1
  hi <- max(a, b) + 1
  part[[lo]] <- sort(c(part[[lo]], part[[hi]]))
  part[-hi]
}

r_hierarchy <- function(P, w, s) {
  K <- ncol(P)
  hierarchy <- vector("list", K)
  values <- numeric(K)
  part <- as.list(as.numeric(seq_len(K)))
  cur <- P
  for (k in rev(seq_len(K))[-K]) {
    hierarchy[[k]] <- part
    if (k == 2) break
    best <- r_best_pair(cur, w, s)
    values[k - 1] <- best[[2]]
    if (best[[1]][1] < 0) stop("no pair")
    cur <- r_merge(cur, best[[1]][1], best[[1]][2], `+`)
    part <- r_join(part, best[[1]][1], best[[1]][2])
  }
  values[1] <- r_best_pair(cur, w, s)[[2]]
  hierarchy[[1]] <- list(as.numeric(seq_len(K)))
  list(hierarchy, values)
}

r_hierarchy_mult <- function(P, w, s) {
  K <- ncol(P)
  levels <- vector("list", K)
  part <- as.list(seq_len(K))
  cur <- P
  for (i in seq_len(max(K - 1, 0))) {
    levels[i] <- list(part)
    if (K - i + 1 == 2) break
    best <- r_best_pair(cur, w, s)
    if (best[[1]][1] < 0) stop("no pair")
    cur <- r_merge(cur, best[[1]][1], best[[1]][2], `*`)
    part <- r_join(part, best[[1]][1], best[[1]][2])
  }
  levels
}

# Small posteriors that reach the edges: exact zeros, tied maxima, a NaN.
small_posteriors <- function() {
  set.seed(7)
  dirichlet <- function(n, k, zero = 0.15) {
    x <- matrix(rgamma(n * k, 0.7), n, k)
    x[matrix(runif(n * k) < zero, n, k)] <- 0
    x[rowSums(x) == 0, 1] <- 1
    x / rowSums(x)
  }
  tied <- matrix(c(0.4, 0.4, 0.2, 0.5, 0.5, 0, 0.2, 0.3, 0.5), 3, byrow = TRUE)
  with_nan <- dirichlet(6, 3)
  with_nan[2, 2] <- NaN
  list(
    one_row = dirichlet(1, 4), tied = tied, with_nan = with_nan,
    zeros = dirichlet(12, 5, 0.3), plain = dirichlet(15, 6, 0),
    one_col = dirichlet(5, 1), two_col = dirichlet(8, 2)
  )
}

# Bit for bit: -0 and 0 differ, NaN payloads count.
same <- function(x, y) identical(x, y, num.eq = FALSE)

check_plain <- function(verbose = TRUE) {
  fails <- character()
  expect <- function(ok, what) if (!isTRUE(ok)) fails <<- c(fails, what)
  rows <- list(c(0.3, 0.7), c(0.5, 0.5), c(0.2, NaN, 0.8), c(0, 0, 1),
               c(-0.2, 0.5, 0.7), c(Inf, 0.3, 0), c(-0, 0, 0.5), 0.4)
  for (v in rows) for (a in seq_along(v) - 1L) for (b in seq_along(v) - 1L) {
    for (fn in names(r_row)) {
      got <- plain_row(fn, v, a, b)
      expect(same(got, r_row[[fn]](v, a, b)), paste("row", fn))
      pkg <- tryCatch(
        .Call(paste0("kelvra_", fn), v, a, b, PACKAGE = "kelvra"),
        error = function(e) NULL
      )
      if (!is.null(pkg)) expect(same(got, pkg), paste("package row", fn))
    }
  }
  # +0, not -0, for the entropy of two zeros
  expect(identical(1 / plain_row("lambda_entropy", c(0, -0), 0L, 1L), Inf),
         "xlog sign")
  for (nm in names(small_posteriors())) {
    P <- small_posteriors()[[nm]]
    K <- ncol(P)
    for (w in names(r_weights)) for (s in names(r_scores)) {
      what <- sprintf("%s %s/%s", nm, w, s)
      expect(same(plain_criterion_matrix(P, w, s),
                       r_criterion_matrix(P, w, s)), paste("matrix", what))
      expect(same(plain_best_pair(P, w, s), r_best_pair(P, w, s)),
             paste("best pair", what))
      h <- tryCatch(plain_hierarchy(P, w, s), error = conditionMessage)
      r <- tryCatch(r_hierarchy(P, w, s), error = function(e) "no pair")
      expect(identical(is.character(h), is.character(r)), paste("hier", what))
      if (!is.character(r)) expect(same(h, r), paste("hierarchy", what))
      h <- tryCatch(plain_hierarchy_mult(P, w, s), error = conditionMessage)
      r <- tryCatch(r_hierarchy_mult(P, w, s), error = function(e) "no pair")
      expect(identical(is.character(h), is.character(r)), paste("mult", what))
      if (!is.character(r)) expect(same(h, r), paste("mult", what))
    }
    if (K >= 2) for (a in seq_len(K) - 1L) for (b in seq_len(K) - 1L) {
      if (a == b) next
      expect(same(plain_merge(P, a, b), r_merge(P, a, b, `+`)), "merge")
      expect(same(plain_merge_mult(P, a, b), r_merge(P, a, b, `*`)),
             "merge mult")
      G <- plain_merging_matrix(K, a, b)
      expect(same(unname(P %*% G)[is.finite(P %*% G)],
                       r_merge(P, a, b, `+`)[is.finite(P %*% G)]),
             "merging matrix")
    }
  }
  # an empty posterior has no comparable pair at three clusters
  expect(inherits(try(plain_hierarchy(matrix(0, 0, 3), "cnst", "entr"),
                      silent = TRUE), "try-error"), "no-pair error")
  expect(same(plain_hierarchy(matrix(0.5, 4, 2), "cnst", "entr")[[1]],
                   list(list(c(1, 2)), list(1, 2))), "K = 2 layout")
  expect(same(plain_hierarchy_mult(matrix(0.5, 4, 2), "cnst", "entr"),
                   list(list(1L, 2L), NULL)), "K = 2 mult layout")
  if (length(fails)) {
    stop("plain yardstick disagrees with the R reference: ",
         paste(unique(fails), collapse = "; "))
  }
  if (verbose) cat("plain yardstick agrees with the R reference\n")
  invisible(TRUE)
}

if (sys.nframe() == 0L) {
  suppressMessages(requireNamespace("kelvra", quietly = TRUE))
  Rcpp::sourceCpp("bench/plain.cpp")
  check_plain()
}
