# kelvra's merge_hierarchy(fit, criterion = , merged = "data") against
# fpc's mergenormals() on many mclust fits of real data sets: the merge
# values along the whole hierarchy, the merge sequence, the k at fpc's
# default cutoff and the clustering at that k. Run from the repository root:
#   Rscript bench/fpc-sweep.R
# Restrict or widen it with environment variables (comma-separated lists):
#   SWEEP_SETS      data sets (default: all below that are installed)
#   SWEEP_G         numbers of components (default 6,12; the full sweep 6,7,8,9,10,11,12)
#   SWEEP_MODELS    mclust models (default VVV,VVI,EEE,EII; V,E in one dimension)
#   SWEEP_METHODS   fpc methods (default: every one in `methods` kelvra offers)
#   SWEEP_CORES     parallel fits (default 4)
#   SWEEP_STOP_RUN  1: also run fpc at its default cutoff, to confirm that the k
#                   and clustering read off its whole hierarchy are that run's
# Prints the table, then each disagreement with its cause.

suppressPackageStartupMessages({
  library(kelvra)
  library(mclust)
  library(fpc)
  library(parallel)
})

env_list <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) strsplit(v, ",", fixed = TRUE)[[1]] else default
}

# fpc's method -> kelvra's call and how close the values must be. A method
# kelvra does not offer on this build is left out. "ridge.ratio" values are
# fpc's from a grid of step `by` = 0.005 in alpha: a gap beyond `tol` is
# fpc's grid error when kelvra agrees with fpc's own ratio at the exactly
# located roots (see fpc_ratio()).
methods <- list(
  bhat = list(criterion = "bhat", tol = 1e-8, grid = FALSE),
  ridge.ratio = list(criterion = "ridge.ratio", tol = 0.05, grid = TRUE),
  demp = list(criterion = "demp", tol = 1e-8, grid = FALSE),
  ridge.uni = list(criterion = "ridge.uni", tol = 1e-8, grid = FALSE)
)
methods <- methods[names(methods) %in% kelvra:::gaussian_criteria]
methods <- methods[env_list("SWEEP_METHODS", names(methods))]

data("Baudry_etal_2010_JCGS_examples", package = "mclust", envir = environment())
data_sets <- list(
  faithful = function() faithful,
  iris = function() iris[, 1:4],
  diabetes = function() { data(diabetes, package = "mclust"); diabetes[, -1] },
  banknote = function() { data(banknote, package = "mclust"); banknote[, -1] },
  wreath = function() { data(wreath, package = "mclust"); wreath },
  chevron = function() { data(chevron, package = "mclust"); chevron[chevron$class != "noise", -1] },
  thyroid = function() { data(thyroid, package = "mclust"); thyroid[, -1] },
  GvHD.pos = function() { data(GvHD, package = "mclust"); GvHD.pos },
  acidity = function() { data(acidity, package = "mclust"); acidity },
  ex4.1 = function() ex4.1,
  ex4.2 = function() ex4.2,
  ex4.3 = function() ex4.3,
  ex4.4.1 = function() ex4.4.1[, 1:2],
  ex4.4.2 = function() ex4.4.2,
  Test1D = function() Test1D
)
data_sets <- data_sets[env_list("SWEEP_SETS", names(data_sets))]
G_LIST <- as.integer(env_list("SWEEP_G", c(6, 12)))
MODELS <- env_list("SWEEP_MODELS", c("VVV", "VVI", "EEE", "EII"))
CORES <- as.integer(Sys.getenv("SWEEP_CORES", "4"))
STOP_RUN <- identical(Sys.getenv("SWEEP_STOP_RUN"), "1")
CUTOFFS <- c(bhat = 0.1, ridge.ratio = 0.2, demp = 0.025, ridge.uni = 1)

as_data <- function(x) {
  x <- as.matrix(x)
  storage.mode(x) <- "double"
  x
}

# The fit's Gaussians as fpc reads them: pro, a d x K mean, a d x d x K sigma.
fit_gaussians <- function(fit) {
  p <- fit$parameters
  d <- fit$d
  k <- fit$G
  sigma <- if (d == 1) {
    array(rep_len(p$variance$sigmasq, k), c(1, 1, k))
  } else {
    p$variance$sigma
  }
  list(pro = p$pro[seq_len(k)], mean = matrix(p$mean, d), sigma = sigma)
}

# The Gaussians of the clusters `level` (a list of component sets) under
# merged = "data": a joined cluster is the ML weighted mean and covariance
# of the data under its summed posterior, a single component its fit.
level_gaussians <- function(g, x, z, level) {
  d <- nrow(g$mean)
  out <- list(pro = numeric(0), mean = matrix(0, d, 0), sigma = array(0, c(d, d, length(level))))
  for (i in seq_along(level)) {
    s <- level[[i]]
    if (length(s) == 1) {
      m <- g$mean[, s]
      v <- g$sigma[, , s]
    } else {
      cw <- cov.wt(x, wt = rowSums(z[, s, drop = FALSE]), method = "ML")
      m <- cw$center
      v <- cw$cov
    }
    out$pro <- c(out$pro, sum(g$pro[s]))
    out$mean <- cbind(out$mean, m)
    out$sigma[, , i] <- v
  }
  out
}

# fpc's ridgeline ratio of Gaussians i and j of `g`: its roots of
# piridge(alpha) - prop from a grid of step `by`, each the midpoint of its
# step as fpc takes it, or (exact = TRUE) located by uniroot() within it.
fpc_ratio <- function(g, i, j, by = 0.005, exact = FALSE) {
  prop <- g$pro[i] / (g$pro[i] + g$pro[j])
  m1 <- g$mean[, i]
  m2 <- g$mean[, j]
  s1 <- as.matrix(g$sigma[, , i])
  s2 <- as.matrix(g$sigma[, , j])
  if (!exact) {
    roots <- fpc:::piridge.zeroes(prop, m1, m2, s1, s2, by = by)$estimated.roots
  } else {
    alpha <- seq(0, 1, by = by)
    f <- function(a) fpc:::piridge(a, m1, m2, s1, s2) - prop
    v <- f(alpha)
    v[is.na(v)] <- 0
    sg <- sign(v)
    roots <- alpha[sg == 0]
    for (t in which(abs(diff(sg)) == 2)) {
      roots <- c(roots, uniroot(f, alpha[t + 0:1], tol = 1e-13)$root)
    }
    roots <- sort(roots)
  }
  dens <- fpc:::dridgeline(roots, prop, m1, m2, s1, s2)
  ends <- min(dens[1], dens[length(roots)])
  if (ends > 0) min(dens) / ends else 1
}

# fpc's whole hierarchy (numberstop = 1): its merge values and, traced
# from its calls of mergeparameters(), each merge's pair of clusters, each
# cluster named by its first component as fpc names it.
fpc_hierarchy <- function(x, fit, method) {
  rec <- new.env()
  rec$pairs <- matrix(0L, 0, 2)
  suppressMessages(trace("mergeparameters", where = asNamespace("fpc"), print = FALSE,
                         tracer = substitute(assign("pairs", rbind(r$pairs, c(j1, j2)), envir = r),
                                             list(r = rec))))
  on.exit(suppressMessages(untrace("mergeparameters", where = asNamespace("fpc"))))
  t0 <- proc.time()[["elapsed"]]
  m <- mergenormals(x, fit, method = method, numberstop = 1)
  list(values = unname(m$valuemerged), pairs = unname(rec$pairs),
       seconds = proc.time()[["elapsed"]] - t0)
}

# kelvra's merge pairs named as fpc names them: each side's first component.
kelvra_pairs <- function(h) {
  m <- h$merges
  t(vapply(seq_len(nrow(m)), function(s) {
    lv <- h$levels[[m$clusters[s]]]
    c(min(lv[[m$first[s]]]), min(lv[[m$second[s]]]))
  }, integer(2)))
}

# The clusters (component sets, by first component) after the first
# `steps` merges of `pairs`.
level_after <- function(k, pairs, steps) {
  label <- seq_len(k)
  for (s in seq_len(steps)) label[label == pairs[s, 2]] <- pairs[s, 1]
  unname(split(seq_len(k), label))
}

# The k of the cutoff rule on a sequence of merge values, as fpc stops.
cutoff_k <- function(values, k, cutoff) {
  below <- which(!(values >= cutoff))
  if (length(below)) k - below[1] + 1L else 1L
}

same_partition <- function(a, b) {
  t <- table(a, b)
  all(rowSums(t > 0) == 1) && all(colSums(t > 0) == 1)
}

# Why the two sequences part at step s: a tie (both pairs equal, fpc's
# column order against kelvra's), fpc's grid (the pairs' exact ratios put
# kelvra's pair first) or different values.
parting_cause <- function(spec, g, x, z, level, kp, fp) {
  lg <- level_gaussians(g, x, z, level)
  firsts <- vapply(level, min, 0L)
  ki <- match(kp, firsts)
  fi <- match(fp, firsts)
  cm <- suppressMessages(criterion_matrix(lg, criterion = spec$criterion))
  vk <- cm[ki[1], ki[2]]
  vf <- cm[fi[1], fi[2]]
  if (abs(vk - vf) <= 1e-12 * max(1, abs(vk))) {
    order_k <- ki[2] * 1e6 + ki[1]
    order_f <- fi[2] * 1e6 + fi[1]
    return(sprintf("tie at %.6g; kelvra's pair is %s in fpc's column order", vk,
                   if (order_k < order_f) "first" else "not first: a tie-break fault"))
  }
  if (spec$grid) {
    ek <- fpc_ratio(lg, ki[1], ki[2], by = 1e-4, exact = TRUE)
    ef <- fpc_ratio(lg, fi[1], fi[2], by = 1e-4, exact = TRUE)
    gk <- fpc_ratio(lg, ki[1], ki[2])
    gf <- fpc_ratio(lg, fi[1], fi[2])
    if (ek >= ef && gf >= gk) {
      return(sprintf("fpc's grid: exact ratios %.6g (kelvra's pair; kelvra %.6g) >= %.6g (fpc's), on fpc's grid %.6g <= %.6g",
                     ek, vk, ef, gk, gf))
    }
    return(sprintf("different values: kelvra %.6g vs %.6g, fpc exact %.6g vs %.6g", vk, vf, ek, ef))
  }
  sprintf("different values: kelvra %.6g for its pair, %.6g for fpc's", vk, vf)
}

compare_fit <- function(x, fit, method, spec) {
  g <- fit_gaussians(fit)
  k <- fit$G
  fh <- fpc_hierarchy(x, fit, method)
  t0 <- proc.time()[["elapsed"]]
  h <- suppressMessages(merge_hierarchy(fit, criterion = spec$criterion, merged = "data"))
  ksec <- proc.time()[["elapsed"]] - t0
  kv <- h$merges$criterion
  kp <- kelvra_pairs(h)
  fp <- fh$pairs
  differ <- which(rowSums(kp != fp) > 0)
  part <- if (length(differ)) differ[1] else k
  # Values compared at the steps before the sequences part, where both merge
  # the same clusters; the parting step is judged by its cause.
  upto <- seq_len(min(part - 1, k - 1))
  gap <- abs(kv[upto] - fh$values[upto])
  worst <- if (length(gap)) max(gap) else 0
  grid_explained <- NA
  if (spec$grid && worst > spec$tol) {
    # every gap beyond `tol` is fpc's grid when kelvra's value is fpc's own
    # ratio at the exactly located roots
    grid_explained <- all(vapply(upto[gap > spec$tol], function(s) {
      level <- level_after(k, fp, s - 1)
      ij <- match(fp[s, ], vapply(level, min, 0L))
      exact <- fpc_ratio(level_gaussians(g, x, fit$z, level), ij[1], ij[2], by = 1e-4, exact = TRUE)
      abs(kv[s] - exact) <= 1e-6
    }, TRUE))
  }
  cause <- if (length(differ)) {
    parting_cause(spec, g, x, fit$z, level_after(k, fp, part - 1), kp[part, ], fp[part, ])
  } else ""
  cutoff <- CUTOFFS[[method]]
  fk <- cutoff_k(fh$values, k, cutoff)
  kk <- suggest_k(h, rule = "cutoff")
  cl <- fit$classification
  fpc_cl <- {
    lab <- cl
    for (s in seq_len(k - fk)) lab[lab == fp[s, 2]] <- fp[s, 1]
    lab
  }
  if (STOP_RUN) {
    at_cutoff <- mergenormals(x, fit, method = method)
    if (length(at_cutoff$clusternumbers) != fk || !same_partition(at_cutoff$clustering, fpc_cl)) {
      cause <- paste(cause, "[fpc's run at its cutoff differs from its whole hierarchy's prefix]")
    }
  }
  same_levels <- NA
  same_classify <- NA
  if (kk == fk) {
    comp_cluster <- integer(k)
    for (i in seq_along(h$levels[[kk]])) comp_cluster[h$levels[[kk]][[i]]] <- i
    same_levels <- same_partition(comp_cluster[cl], fpc_cl)
    same_classify <- same_partition(classify(h, kk), fpc_cl)
  }
  data.frame(K = k, model = fit$modelName, method = method, worst = worst,
             worst_step = if (length(gap)) upto[which.max(gap)] else NA, grid_explained = grid_explained,
             same_sequence = !length(differ), part = if (length(differ)) part else NA,
             cause = cause, fpc_k = fk, kelvra_k = kk, same_levels = same_levels,
             same_classify = same_classify,
             classify_moved = if (isTRUE(same_levels)) sum(classify(h, kk) != {
               cc <- integer(k)
               for (i in seq_along(h$levels[[kk]])) cc[h$levels[[kk]][[i]]] <- i
               cc[cl]
             }) else NA,
             fpc_s = fh$seconds, kelvra_s = ksec, stringsAsFactors = FALSE)
}

fit_one <- function(job) {
  x <- as_data(data_sets[[job$set]]())
  d <- ncol(x)
  model <- if (d == 1) c(VVV = "V", VVI = "V", EEE = "E", EII = "E")[[job$model]] else job$model
  if (d == 1 && job$model %in% c("VVI", "EII")) return(NULL)  # the same 1-d models twice
  set.seed(job$G * 1000 + match(job$model, MODELS))
  fit <- tryCatch(Mclust(x, G = job$G, modelNames = model, verbose = FALSE), error = function(e) NULL)
  if (is.null(fit) || fit$G != job$G) return(NULL)
  rows <- lapply(names(methods), function(mt) {
    r <- tryCatch(compare_fit(x, fit, mt, methods[[mt]]), error = function(e) {
      data.frame(K = job$G, model = model, method = mt, worst = NA, worst_step = NA,
                 grid_explained = NA, same_sequence = NA, part = NA,
                 cause = paste("error:", conditionMessage(e)), fpc_k = NA, kelvra_k = NA,
                 same_levels = NA, same_classify = NA, classify_moved = NA, fpc_s = NA,
                 kelvra_s = NA, stringsAsFactors = FALSE)
    })
    cbind(set = job$set, N = nrow(x), d = d, r, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

jobs <- expand.grid(set = names(data_sets), G = G_LIST, model = MODELS, stringsAsFactors = FALSE)
jobs <- split(jobs, seq_len(nrow(jobs)))
t0 <- Sys.time()
res <- do.call(rbind, mclapply(jobs, fit_one, mc.cores = CORES, mc.preschedule = FALSE))
elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))

cat(sprintf("fpc %s, mclust %s, %s; %d fits x criteria in %.0f s on %d cores\n\n",
            packageVersion("fpc"), packageVersion("mclust"), R.version.string, nrow(res),
            elapsed, CORES))
for (mt in names(methods)) {
  r <- res[res$method == mt & !is.na(res$worst), ]
  spec <- methods[[mt]]
  within <- r$worst <= spec$tol
  cat(sprintf("%s (%d fits, %d errors)\n", mt, nrow(r), sum(res$method == mt & is.na(res$worst))))
  for (grp in list(c("VVV", "V"), c("VVI", "EEE", "EII", "E"))) {
    q <- r$model %in% grp
    w <- within[q]
    cat(sprintf("  %-16s values within %g: %d/%d (grid error beyond: %d)  sequences: %d/%d  cutoff k: %d/%d  clusterings: %d/%d  classify(): %d/%d\n",
                paste(grp, collapse = "/"), spec$tol, sum(w), sum(q),
                sum(r$grid_explained[q] %in% TRUE), sum(r$same_sequence[q]), sum(q),
                sum(r$fpc_k[q] == r$kelvra_k[q]), sum(q),
                sum(r$same_levels[q] %in% TRUE), sum(q),
                sum(r$same_classify[q] %in% TRUE), sum(q)))
  }
  causes <- sub(":.*", "", r$cause[!r$same_sequence])
  if (length(causes)) {
    cat("  sequences part at:", paste(sprintf("%s %d", names(table(causes)), table(causes)), collapse = ", "), "\n")
  }
  top <- head(r[order(-r$worst), c("set", "K", "model", "worst", "worst_step", "grid_explained")], 5)
  cat("  worst gaps:\n")
  print(top, row.names = FALSE)
  cat("\n")
}

bad <- res[is.na(res$worst) | !res$same_sequence %in% TRUE | !(res$fpc_k == res$kelvra_k) %in% TRUE |
             !res$same_levels %in% TRUE | grepl("fpc's run at its cutoff", res$cause, fixed = TRUE) |
             (res$worst > vapply(res$method, function(m) methods[[m]]$tol, 0) & !res$grid_explained %in% TRUE), ]
if (nrow(bad)) {
  cat("Disagreements:\n")
  for (i in seq_len(nrow(bad))) {
    b <- bad[i, ]
    cat(sprintf("- %s K=%d %s %s: gap %.3g at step %s%s; sequence %s; k fpc %s kelvra %s; clustering %s\n",
                b$set, b$K, b$model, b$method, b$worst, b$worst_step,
                if (isTRUE(b$grid_explained)) " (fpc's grid)" else "",
                if (isTRUE(b$same_sequence)) "same" else sprintf("parts at step %s: %s", b$part, b$cause),
                b$fpc_k, b$kelvra_k,
                if (isTRUE(b$same_levels)) "same" else "differs or not compared"))
  }
}
moved <- res[which(res$classify_moved > 0), ]
if (nrow(moved)) {
  cat(sprintf("\nclassify() (most probable merged cluster) against the merged mclust classification fpc reports: %d fits move observations (most: %d)\n",
              nrow(moved), max(moved$classify_moved)))
  print(moved[, c("set", "K", "model", "method", "kelvra_k", "classify_moved")], row.names = FALSE)
}
cat(sprintf("\nfpc %.1f s, kelvra %.3f s in all\n", sum(res$fpc_s, na.rm = TRUE), sum(res$kelvra_s, na.rm = TRUE)))
