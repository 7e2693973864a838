# The R package's results on the matrices and Gaussian mixtures in a
# directory, every double in C99 hex (sprintf("%a")), for the Python test to
# compare.
#   Rscript across.R dir      (reads dir/*.bin, dir/*.dim and dir/*.gdim,
#                              writes dir/r.txt)
suppressPackageStartupMessages(library(kelvra))
dir <- commandArgs(trailingOnly = TRUE)[[1]]
hex <- function(x) ifelse(is.na(x) & !is.nan(x), "NA", sprintf("%a", x))
out <- file(file.path(dir, "r.txt"), "w")
put <- function(key, values) writeLines(paste(c(key, values), collapse = " "), out)
# the heights of as.hclust() on the criterion's scale, and that scale
tree_heights <- function(key, h, gauss = FALSE) {
  if (h$n_components < 2) return()
  tree <- as.hclust(h)
  put(paste(c(if (gauss) "gauss", "height", key), collapse = " "), hex(tree$height))
  put(paste(c(if (gauss) "gauss", "scale", key), collapse = " "), tree$height.scale)
}
for (f in sub("\\.dim$", "", list.files(dir, "\\.dim$"))) {
  d <- scan(file.path(dir, paste0(f, ".dim")), quiet = TRUE)
  p <- matrix(readBin(file.path(dir, paste0(f, ".bin")), "double", d[[1]] * d[[2]]), d[[1]], d[[2]])
  colnames(p) <- as.character(seq_len(ncol(p)) - 1L)
  put(paste("replace", f), hex(unname(suppressWarnings(replace_zeros(p)))))
  for (below in c(0, 0.05)) {
    s <- suppressWarnings(sparsify(p, below = below))
    b <- attr(s, "bound")
    put(paste("sparsify", f, below), hex(unname(as.matrix(s))))
    put(paste("sparsify_bound", f, below), hex(c(b$removed, unname(b$column_removed), b$criteria)))
  }
  # a posterior given keeps every column unless asked: the light column's
  # fixture asks for one observation's mass
  mass <- if (f == "light_column") 1
  for (w in c("cnst", "prop", "dich")) for (s in c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")) {
    put(paste("matrix", f, w, s), hex(suppressWarnings(criterion_matrix(p, w, s, threads = 2))))
    for (m in c("sum", "product")) {
      key <- paste(f, w, s, m)
      h <- tryCatch(suppressWarnings(merge_hierarchy(p, w, s, m, threads = 2, min_mass = mass)), error = function(e) e)
      if (inherits(h, "error")) {
        put(paste("error", key), conditionMessage(h))
        next
      }
      # the components left out for a mass below one observation, 0-based
      put(paste("kept", key), if (!is.null(h$kept_columns)) h$kept_columns - 1L)
      put(paste("first", key), h$merges$first - 1L)
      put(paste("second", key), h$merges$second - 1L)
      put(paste("criterion", key), hex(h$merges$criterion))
      tree_heights(key, h)
      put(paste("suggest", key), suppressWarnings(suggest_k(h)))
      put(paste("suggest_merged", key), suppressWarnings(suggest_k(h, axis = "merged")))
      writeLines(paste("print", key), out)
      writeLines(c(capture.output(print(h)), "end print"), out)
      writeLines(paste("print summary", key), out)
      writeLines(c(capture.output(print(summary(h))), "end print"), out)
      if (m != "sum" || !(w == "prop" && s == "demp.mod") && !(w == "cnst" && s == "entr")) next
      for (k in seq_len(h$n_components)) {
        put(paste("cut", key, k), cut_hierarchy(h, k) - 1L)
        put(paste("classify", key, k), classify(h, k) - 1L)
        put(paste("merged", key, k), hex(merged_posterior(h, k)))
        put(paste("predict", key, k), predict(h, posterior = p[nrow(p):1, , drop = FALSE], k = k) - 1L)
      }
    }
  }
  # observation weights with zeros among them, as test_across.py makes them
  u <- ((seq_len(nrow(p)) - 1) %% 5) * 0.75
  for (w in c("cnst", "prop", "dich")) for (s in c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")) {
    put(paste("wmatrix", f, w, s), hex(suppressWarnings(criterion_matrix(p, w, s, threads = 2, weights = u))))
    for (m in c("sum", "product")) {
      key <- paste(f, w, s, m)
      h <- tryCatch(suppressWarnings(merge_hierarchy(p, w, s, m, threads = 2, weights = u)),
                    error = function(e) e)
      if (inherits(h, "error")) {
        put(paste("werror", key), "1")
        next
      }
      put(paste("wfirst", key), h$merges$first - 1L)
      put(paste("wsecond", key), h$merges$second - 1L)
      put(paste("wcriterion", key), hex(h$merges$criterion))
    }
  }
}
# The sparse_zeros matrix as a sparse matrix of the Matrix package, where
# that package is installed: "sparse <name> <w> <s> <what>", <what> the
# criterion matrix, or <merge>.first / .second / .criterion / .error.
if (requireNamespace("Matrix", quietly = TRUE) && file.exists(file.path(dir, "sparse_zeros.dim"))) {
  d <- scan(file.path(dir, "sparse_zeros.dim"), quiet = TRUE)
  p <- matrix(readBin(file.path(dir, "sparse_zeros.bin"), "double", d[[1]] * d[[2]]), d[[1]], d[[2]])
  sp <- methods::as(methods::as(p, "CsparseMatrix"), "generalMatrix")
  for (w in c("cnst", "prop", "dich")) for (s in c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")) {
    key <- paste("sparse sparse_zeros", w, s)
    put(paste(key, "matrix"), hex(unname(suppressWarnings(criterion_matrix(sp, w, s, progress = FALSE)))))
    for (m in c("sum", "product")) {
      h <- tryCatch(suppressWarnings(merge_hierarchy(sp, w, s, m, progress = FALSE)),
                    error = function(e) e)
      if (inherits(h, "error")) {
        put(paste0(key, " ", m, ".error"), conditionMessage(h))
        next
      }
      put(paste0(key, " ", m, ".first"), h$merges$first - 1L)
      put(paste0(key, " ", m, ".second"), h$merges$second - 1L)
      put(paste0(key, " ", m, ".criterion"), hex(h$merges$criterion))
    }
  }
}
# Gaussian mixtures: pro, mean (d x k), sigma (d x d x k) and the fit's
# posterior z (n x k), as given by "k d n" in <name>.gdim
read_doubles <- function(f, part, dims) {
  array(readBin(file.path(dir, paste0(f, ".", part, ".bin")), "double", prod(dims)), dims)
}
for (f in sub("\\.gdim$", "", list.files(dir, "\\.gdim$"))) {
  d <- scan(file.path(dir, paste0(f, ".gdim")), quiet = TRUE)
  k <- d[[1]]
  z <- read_doubles(f, "z", c(d[[3]], k))
  colnames(z) <- as.character(seq_len(k) - 1L)
  mix <- list(pro = as.vector(read_doubles(f, "pro", k)),
              mean = read_doubles(f, "mean", c(d[[2]], k)),
              sigma = read_doubles(f, "sigma", c(d[[2]], d[[2]], k)), z = z)
  x <- read_doubles(f, "x", c(d[[3]], d[[2]]))
  mix$data <- x
  put(paste("gauss logs", f, "posterior"), hex(log_posterior(mix)))
  # a log posterior given with its columns named, in another order
  L <- log_posterior(mix)
  colnames(L) <- colnames(z)
  named <- merge_hierarchy(z, "prop", "coda", log_posterior = L[, rev(seq_len(k)), drop = FALSE])
  put(paste("gauss named", f, "first"), named$merges$first - 1L)
  put(paste("gauss named", f, "second"), named$merges$second - 1L)
  put(paste("gauss named", f, "criterion"), hex(named$merges$criterion))
  mix$data <- NULL
  # the dip test's p-values of the ridgeline merges, and the k they stop at
  h <- merge_hierarchy(mix, criterion = "ridge.ratio")
  put(paste("gauss dip", f, "pvalues"), hex(kelvra:::merge_pvalues(h, "dip", 0.05, x, NULL)))
  put(paste("gauss dip", f, "k"), suggest_k(h, "dip", data = x))
  for (crit in c("bhat", "ridge.ratio", "ridge.uni", "demp")) {
    key <- paste(f, crit)
    put(paste("gauss matrix", key), hex(criterion_matrix(mix, criterion = crit)))
    h <- suppressWarnings(merge_hierarchy(mix, criterion = crit))
    put(paste("gauss first", key), h$merges$first - 1L)
    put(paste("gauss second", key), h$merges$second - 1L)
    put(paste("gauss criterion", key), hex(h$merges$criterion))
    tree_heights(key, h, gauss = TRUE)
    put(paste("gauss suggest", key), suggest_k(h))
    # the list's z is the hierarchy's posterior
    put(paste("gauss classify", key), classify(h, min(3, k)) - 1L)
    writeLines(paste("print gauss", key), out)
    writeLines(c(capture.output(print(h)), "end print"), out)
    writeLines(paste("print summary gauss", key), out)
    writeLines(c(capture.output(print(summary(h), digits = 6)), "end print"), out)
    # each joined cluster re-estimated from the data, weighted by the fit's z
    h <- tryCatch(merge_hierarchy(mix, criterion = crit, merged = "data", data = x),
                  error = function(e) conditionMessage(e))
    if (is.character(h)) {
      put(paste("gauss dataerror", key), h)
    } else {
      put(paste("gauss datafirst", key), h$merges$first - 1L)
      put(paste("gauss datasecond", key), h$merges$second - 1L)
      put(paste("gauss datacriterion", key), hex(h$merges$criterion))
    }
  }
  # the fit's hard clustering, its first observation a class of its own (a
  # singular covariance), as Gaussian components and their bhat merges
  labels <- max.col(z, ties.method = "first") - 1L
  labels[[1]] <- k
  g <- gaussian_components(x, labels)
  put(paste("gauss hard", f, "names"), names(g$pro))
  for (part in c("pro", "mean", "sigma", "ridge", "ridge_scale")) {
    put(paste("gauss hard", f, part), hex(unname(g[[part]])))
  }
  h <- merge_hierarchy(g, criterion = "bhat")
  put(paste("gauss hard", f, "first"), h$merges$first - 1L)
  put(paste("gauss hard", f, "second"), h$merges$second - 1L)
  put(paste("gauss hard", f, "criterion"), hex(h$merges$criterion))
}
# A cohort of samples' Gaussian parameters, merged into shared clusters
if (file.exists(file.path(dir, "cohort.samples"))) {
  info <- read.table(file.path(dir, "cohort.samples"), col.names = c("s", "k", "d"),
                     stringsAsFactors = FALSE)
  fits <- lapply(seq_len(nrow(info)), function(i) {
    f <- paste0("cohort.", info$s[[i]])
    k <- info$k[[i]]
    d <- info$d[[i]]
    list(pro = as.vector(read_doubles(f, "pro", k)), mean = read_doubles(f, "mean", c(d, k)),
         sigma = read_doubles(f, "sigma", c(d, d, k)))
  })
  names(fits) <- info$s
  new <- read_doubles("cohort", "new", c(12, info$d[[1]]))
  cohort_draws <- list(c(1L, 1L, 3L), c(3L, 2L, 3L), c(2L, 2L, 2L), 3:1)
  for (crit in c("bhat", "ridge.ratio", "ridge.uni")) {
    for (w in c("equal", "numbers")) {
      key <- paste(crit, w)
      h <- merge_samples(fits, crit, sample_weights = if (w == "equal") "equal" else c(3, 1, 2))
      put(paste("cohort first", key), h$merges$first - 1L)
      put(paste("cohort second", key), h$merges$second - 1L)
      put(paste("cohort criterion", key), hex(h$merges$criterion))
      put(paste("cohort weight", key), hex(h$leaves$weight))
      put(paste("cohort suggest", key), suggest_k(h))
      put(paste("cohort cluster", key), leaf_clusters(h)$cluster - 1L)
      t <- shared_template(h)
      put(paste("cohort tpro", key), hex(t$pro))
      put(paste("cohort tmean", key), hex(t$mean))
      put(paste("cohort tsigma", key), hex(t$sigma))
      put(paste("cohort predict", key), predict(t, new) - 1L)
      put(paste("cohort proportion", key), hex(cluster_abundance(h, layout = "wide")$proportion))
      # replicates of given draws: each language's generator draws its own
      for (j in seq_along(cohort_draws)) {
        r <- kelvra:::drawn_samples(h, cohort_draws[[j]])
        put(paste("drawn formed", key, j), ifelse(is.na(r$formed), -1L, as.integer(r$formed)))
        put(paste("drawn k", key, j), r$suggested)
      }
    }
  }
}
# Bootstrap results as the text shows them: their fields and their text, for
# the same text from the same fields (the replicates themselves draw from
# each language's own generator). The second has failures and a replicate
# without a k written in.
boot_case <- function(name, f, w, s, B, axis, digits, failures = NULL) {
  d <- scan(file.path(dir, paste0(f, ".dim")), quiet = TRUE)
  p <- matrix(readBin(file.path(dir, paste0(f, ".bin")), "double", d[[1]] * d[[2]]), d[[1]], d[[2]])
  colnames(p) <- as.character(seq_len(ncol(p)) - 1L)
  set.seed(7)
  b <- suppressWarnings(bootstrap_hierarchy(merge_hierarchy(p, w, s), B = B, axis = axis))
  if (!is.null(failures)) {
    b$failed <- nrow(failures)
    b$built <- B - nrow(failures)
    b$failures <- failures
    b$k <- c(NA, b$k[seq_len(b$built - 1L)])
  }
  put(paste("boot", name, "setup"), c(f, w, s, axis, B, b$built, b$failed))
  put(paste("boot", name, "support"), hex(b$support$support))
  put(paste("boot", name, "agreement"), hex(b$agreement))
  put(paste("boot", name, "k"), ifelse(is.na(b$k), -1L, b$k))
  for (j in seq_len(nrow(b$failures))) {
    put(paste("boot", name, "failure", j), c(b$failures$replicate[[j]] - 1L, b$failures$message[[j]]))
  }
  for (dg in digits) {
    writeLines(paste("print boot", name, dg), out)
    writeLines(c(capture.output(print(summary(b), digits = dg)), "end print"), out)
  }
}
boot_case("plain", "random", "prop", "demp.mod", 15L, "clusters", c(2, 3))
boot_case("failed", "larger", "cnst", "entr", 25L, "merged", c(2, 0, 5),
          data.frame(replicate = c(4L, 9L), message = c("no pair: 3 clusters", "refit failed"),
                     stringsAsFactors = FALSE))
# which arguments each rule refuses: 1 for an error
refused <- function(expr) if (inherits(tryCatch(suppressWarnings(expr), error = identity), "error")) 1L else 0L
if (file.exists(file.path(dir, "random.dim"))) {
  d <- scan(file.path(dir, "random.dim"), quiet = TRUE)
  p <- matrix(readBin(file.path(dir, "random.bin"), "double", d[[1]] * d[[2]]), d[[1]], d[[2]])
  h <- merge_hierarchy(p)
  x <- matrix(0, nrow(p), 2)
  args <- list(none = list(), data = list(data = x), M = list(M = 10L),
               merged = list(axis = "merged"))
  for (rule in c("elbow", "cutoff")) for (a in names(args)) {
    given <- c(list(h, rule = rule), if (rule == "cutoff") list(cutoff = 0.02), args[[a]])
    put(paste("refuse", rule, a), refused(do.call(suggest_k, given)))
  }
}
close(out)
