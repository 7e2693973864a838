#' Bootstrap support for the merges of a hierarchy
#'
#' `bootstrap_hierarchy()` tells how much each merge of a hierarchy owes to
#' the one sample it was computed from. Each of `B` replicates resamples the
#' N observations with replacement, forms their posterior and builds its
#' hierarchy with `h`'s weight, score and merge.
#'
#' With `refit = TRUE` the posterior of a replicate comes from the mixture
#' refitted to the resampled observations: the same model (an `Mclust` fit's
#' `modelName` and number of components, through `mclust::me()`; a
#' `flexmix` fit's formula and models, through `flexmix::flexmix()`),
#' started from the resampled rows' posterior, so that the components keep
#' their labels, as mclust's own bootstrap of a fitted mixture does. This
#' is the support the data give: the fit is redone on each resample. It is
#' the default where `h` was built from such a fit and its data are at hand.
#' With `refit = FALSE` the replicate resamples the rows of `h$posterior`
#' as they are, the only choice for a hierarchy built from a matrix: the
#' fit is taken as fixed, and components that a refit would let drift
#' together keep their separation, so the support and agreement it reports
#' can be much higher than the data warrant (on draws from a single normal
#' distribution, for one). A replicate whose refit fails (the EM stops, or
#' a component is left empty) counts as failed.
#'
#' A hierarchy of a Gaussian criterion (see [gaussian_criteria]) merges by
#' the fitted parameters, which resampled posterior rows leave unchanged,
#' so its replicates always refit: `h` must be built from an `Mclust` fit
#' whose data are at hand. Each replicate refits the same model to the
#' resampled observations, started from their rows of the posterior, and
#' merges the refitted components by the same criterion; its suggested k follows Hennig's cutoff rule, as
#' [suggest_k()] does for `h`. A list of parameters has no data to
#' resample, and a `mixEM` fit is not refitted: both are errors. A noise
#' component of an `Mclust` fit is refitted as noise, at the fit's density
#' (its `Vinv`), and is merged in no replicate.
#'
#' Where `h` read log posteriors (`h$log_path`), so does each replicate:
#' the resampled rows of `h$log_posterior` or, with a refit, the log
#' posterior of the refitted `Mclust` model (a refitted `flexmix` fit, or
#' one with a noise component, has none: its replicates read their
#' probabilities).
#'
#' Where `h` was built with observation `weights`, a resampled row keeps
#' its weight, with or without a refit (the refit itself is unweighted).
#'
#' Each replicate built also suggests a number of clusters by
#' [suggest_k()], with `rule`, `cutoff` and `axis` as given (by default the
#' hierarchy's own rule, on the clusters axis): how often each k comes up
#' tells how sure the suggestion for `h` is.
#'
#' The support of a merge of `h`
#' is the fraction of replicates in which exactly the components of the
#' cluster it forms are one cluster at some level; the agreement at k is the
#' fraction of replicates whose partition into k clusters is `h`'s.
#'
#' Replicates run through [future.apply::future_lapply()], so the plan set
#' with [future::plan()] decides where: in this R session by default
#' (`plan(sequential)`), on background R sessions of this machine
#' (`plan(multisession)`), on a cluster of machines or under a batch
#' scheduler. Each replicate draws from its own parallel random number
#' stream (`future.seed = TRUE`), so for a given [set.seed()] the result is
#' the same whatever the plan and the number of workers. Inside each replicate
#' the native library uses `threads` threads, one by default, so that
#' workers do not compete for the cores of a machine. When the call ends
#' early (an interrupt or an error), the replicates still queued on workers
#' of this machine return at once, so that the next call need not wait for
#' them.
#'
#' A hierarchy of several samples, from [merge_samples()], is resampled by
#' its samples, which asks whether another cohort would give the same
#' shared clusters: each replicate draws S of its S samples with
#' replacement and merges their fits, as they are (nothing is refitted, so
#' `refit` must be `NULL` or `FALSE`), by `h`'s criterion and merged rule.
#' A sample drawn twice enters twice, its leaves named apart by the draw
#' (`sample#draw:component`). The samples' weights follow `h`'s rule:
#' `"equal"` gives each draw \eqn{1/S}, `"size"` weights each draw by its
#' sample's size, and numeric weights are the drawn samples' weights scaled
#' to sum to 1. A merge of `h` is supported by a replicate when the copies
#' of the leaves of the cluster it forms, among the samples drawn, are
#' exactly one cluster of the replicate at some level; replicates that drew
#' none of that cluster's samples do not count for it, so its support is a
#' fraction of the replicates built that drew at least one of them (`NaN`
#' when none did). A cluster of which a replicate drew a single leaf, once,
#' is supported there by itself. The replicates' k are suggested as for
#' one sample; the agreement, a comparison of partitions of the same
#' leaves, is `NA` at every k.
#'
#' With `progress = TRUE` progress is reported through \pkg{progressr}, one
#' step per replicate finished, also from workers: wrap the call in
#' [progressr::with_progress()] or set [progressr::handlers()]`(global =
#' TRUE)` to see it.
#'
#' A replicate whose hierarchy cannot be built (the native library stops,
#' for instance when no pair of clusters has a comparable criterion in the
#' resample) is counted as failed and its message kept; fractions are taken
#' over the replicates that were built. A limit set by [setTimeLimit()], an
#' interrupt or an overflow of R's stacks is no failure of a replicate: it
#' ends the whole call, with the condition R raised.
#'
#' @param h a hierarchy from [merge_hierarchy()]; criteria written as R
#'   functions are resampled too (in R, so more slowly).
#' @param B the number of replicates, a whole number of at least 1.
#' @param refit whether each replicate refits the mixture (`TRUE`) or
#'   resamples the rows of the posterior (`FALSE`); by default `TRUE` where
#'   `h` was built from an `Mclust` or `flexmix` fit whose data are at hand;
#'   only `TRUE` for a Gaussian criterion.
#' @param threads the number of threads the native library may use in each
#'   replicate.
#' @param rule,cutoff,axis how each replicate's k is suggested, as for
#'   [suggest_k()]; `rule = NULL` is the hierarchy's own rule (the cutoff
#'   rule for a Gaussian criterion, else the elbow).
#' @param progress whether the replicates are reported through
#'   \pkg{progressr} (`TRUE`, shown where progressr's handlers are set) or
#'   not at all (`FALSE`).
#' @return An object of class `kelvra_bootstrap`, a list with
#'   \describe{
#'     \item{`support`}{a data frame with one row per merge of `h`: `step`,
#'       `clusters` (the number of clusters before the merge), `components`
#'       (the components of the cluster the merge forms, joined by `"+"` as
#'       [merged_posterior()] names its columns) and `support` (a fraction of
#'       the replicates built; for a hierarchy of samples, of those that drew
#'       one of the cluster's samples).}
#'     \item{`agreement`}{a numeric vector of length K: element k is the
#'       fraction of the replicates built whose partition into k clusters is
#'       that of `h` (1 at k = 1 and at k = K).}
#'     \item{`k`}{an integer vector with one element per replicate built,
#'       in their order: its suggested k, `NA` where it has none (a merge
#'       criterion that is not finite too early).}
#'     \item{`suggested`}{the same k for all `B` replicates: an integer
#'       vector of length `B`, `NA` also for a replicate that failed.}
#'     \item{`rule`, `cutoff`, `axis`}{how the k were suggested (`rule`
#'       resolved to `"elbow"` or `"cutoff"`).}
#'     \item{`B`}{the number of replicates.}
#'     \item{`refit`}{whether the replicates refitted the mixture.}
#'     \item{`built`, `failed`}{the numbers of replicates built and failed
#'       (`built + failed == B`).}
#'     \item{`failures`}{a data frame with one row per failed replicate:
#'       `replicate` (its number, 1 to `B`) and `message`.}
#'     \item{`hierarchy`}{`h`.}
#'   }
#'   When no replicate could be built, the fractions are `NA`, with a
#'   warning.
#' @seealso [plot.kelvra_bootstrap()], [summary.kelvra_bootstrap()],
#'   [merge_hierarchy()], [suggest_k()].
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' set.seed(1)
#' b <- bootstrap_hierarchy(h, B = 50)
#' b
#' b$support
#' table(b$k)
#' b_merged <- bootstrap_hierarchy(h, B = 50, axis = "merged")
#' summary(b_merged)$k
#'
#' # A cohort's samples drawn again: would another cohort share these clusters?
#' fit <- function(m) list(pro = c(0.5, 0.5), mean = matrix(m, 2),
#'                         sigma = array(diag(2), c(2, 2, 2)))
#' cohort <- merge_samples(list(a = fit(c(0, 0, 5, 5)), b = fit(c(0.3, 0, 2.5, 3)),
#'                              c = fit(c(0, 0.4, 5.2, 4.6))))
#' bootstrap_hierarchy(cohort, B = 20)
#'
#' # The same replicates on two background R sessions:
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE)) {
#'   old <- future::plan(future::multisession, workers = 2)
#'   set.seed(1)
#'   b2 <- bootstrap_hierarchy(h, B = 50)
#'   future::plan(old)
#'   identical(b2$support, b$support)
#' }
#' }
#' @export
bootstrap_hierarchy <- function(h, B = 200, refit = NULL, threads = 1L, rule = NULL,
                                cutoff = NULL, axis = c("clusters", "merged"), progress = TRUE) {
  check_hierarchy(h)
  B <- check_replicates(B)
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  suggest <- suggest_rule(h, rule, cutoff, axis)
  if (inherits(h, "kelvra_samples")) return(bootstrap_samples(h, B, refit, suggest, progress, threads))
  refitter <- if (is.null(h$criterion)) check_refit(refit, h) else gaussian_refitter(refit, h)
  lean <- lean_hierarchy(h)
  runs <- replicate_lapply(
    seq_len(B), bootstrap_replicate,
    h = lean, threads = threads, refitter = refitter, suggest = suggest, future.seed = TRUE,
    packages = refitter$package, progress = replicate_progress(progress, B)
  )
  b <- collect_replicates(runs, h, formed_clusters(h))
  b$refit <- !is.null(refitter)
  b[names(suggest)] <- suggest
  b
}

# How the replicates suggest their k: the rule resolved, its cutoff and the
# axis, checked on `h` itself.
suggest_rule <- function(h, rule, cutoff, axis) {
  suggest <- list(rule = resolved_rule(h, rule), cutoff = cutoff,
                  axis = check_choice(axis, c("clusters", "merged"), "axis"))
  suppressWarnings(suggested_by(h, suggest))
  suggest
}

# The k of `h` suggested as `suggest` says (a list of rule, cutoff and
# axis, by default the hierarchy's own rule on the clusters axis).
suggested_by <- function(h, suggest = list()) {
  do.call(suggest_by, c(list(h), suggest))
}

# What a replicate needs to refit h's mixture, or NULL to resample the
# posterior's rows.
check_refit <- function(refit, h) {
  if (!is.null(refit)) refit <- check_flag(refit, "refit")
  refitter <- if (!isFALSE(refit)) mixture_refitter(h$fit)
  if (isTRUE(refit) && is.null(refitter)) {
    fail("`refit = TRUE` needs `h` built from an Mclust or flexmix fit whose data are at hand; %s.",
         if (is.null(h$fit)) "`h` was built from a matrix of posterior probabilities"
         else sprintf("its fit (class \"%s\") cannot be refitted here", class(h$fit)[[1]]))
  }
  refitter
}

# The model and data of a fit, for refitting on resampled observations.
mixture_refitter <- function(fit) {
  if (inherits(fit, "Mclust") && !is.null(fit$data) && requireNamespace("mclust", quietly = TRUE)) {
    # a noise component's density, 1 over the data's hypervolume, stays fixed
    return(list(package = "mclust", data = fit$data, modelName = fit$modelName,
                Vinv = if (has_noise(fit)) fit$parameters$Vinv))
  }
  if (inherits(fit, "flexmix") && requireNamespace("flexmix", quietly = TRUE)) {
    data <- tryCatch(eval(fit@call$data, environment(fit@formula)), error = function(e) NULL)
    if (!is.data.frame(data)) return(NULL)
    return(list(package = "flexmix", data = data, formula = fit@formula, model = fit@model,
                concomitant = fit@concomitant))
  }
  NULL
}

# The mixture refitted to rows `rows` of its data, started from `start`,
# their rows of the fit's posterior, as list(p, logs): its posterior and,
# with `logs`, its log posterior where it has one (an mclust model without
# noise), else NULL.
refit_mixture <- function(refitter, rows, start, logs = FALSE) {
  k <- ncol(start)
  l <- NULL
  p <- if (refitter$package == "mclust") {
    r <- refit_mclust(refitter, rows, start)
    if (logs && is.null(refitter$Vinv)) l <- refit_log_posterior(r, refitter$data[rows, , drop = FALSE])
    r$z
  } else {
    r <- flexmix::flexmix(refitter$formula, data = refitter$data[rows, , drop = FALSE],
                          cluster = start, model = refitter$model,
                          concomitant = refitter$concomitant, control = list(minprior = 0))
    flexmix::posterior(r)
  }
  if (!is.matrix(p) || ncol(p) != k || anyNA(p)) {
    fail("the refit kept %d of the %d components", if (is.matrix(p)) ncol(p) else 0L, k)
  }
  dimnames(p) <- dimnames(start)
  if (!is.null(l)) dimnames(l) <- dimnames(start)
  list(p = p, logs = l)
}

# The log posterior of an me() refit at its data, from its parameters.
refit_log_posterior <- function(r, data) {
  data <- as.matrix(data)
  g <- mclust_parameters(list(G = ncol(r$z), d = ncol(data), parameters = r$parameters))
  log_posterior(list(pro = g$pro, mean = g$mean, sigma = g$sigma, data = data), threads = 1L)
}

# mclust's EM for the model of the fit on rows `rows` of its data, started
# from the posterior `start` (its last column the noise's, for a fit with
# noise).
refit_mclust <- function(refitter, rows, start) {
  # me() finds its model-specific routines from its caller's environment
  r <- do.call(mclust::me, list(data = refitter$data[rows, , drop = FALSE],
                                modelName = refitter$modelName, z = start,
                                Vinv = refitter$Vinv, warn = FALSE),
               envir = asNamespace("mclust"))
  if (is.na(r$loglik)) fail("the refit of model %s did not converge", refitter$modelName)
  r
}

check_replicates <- function(B) {
  if (!is_whole(B) || B < 1) {
    fail("`B` must be a whole number of at least 1, not %s.", describe(B))
  }
  if (B > .Machine$integer.max) {
    fail("`B` must be at most %d, not %s.", .Machine$integer.max, describe(B))
  }
  as.integer(B)
}

# What a replicate needs of `h`: its levels, methods and posterior, without
# the call or anything else attached to it, so that little is sent to
# each worker.
lean_hierarchy <- function(h) {
  keep <- c("levels", "merges", "weight", "score", "method_labels", "merge", "criterion",
            "n_observations", "n_components", "components", "posterior", "log_posterior",
            "log_path", "noise", "merged", "weights", "left_out", "kept_columns",
            "min_mass")
  structure(unclass(h)[intersect(keep, names(h))], class = "kelvra_hierarchy")
}

# The cluster formed by each merge of `h`, as its component numbers.
formed_clusters <- function(h) {
  m <- h$merges
  lapply(seq_len(nrow(m)), function(s) {
    h$levels[[m$clusters[[s]] - 1L]][[min(m$first[[s]], m$second[[s]])]]
  })
}

# The hierarchy of the rows of `p` (with their log posterior `logs`, where
# the log-ratio scores read one) under `h`'s methods, in the layout of
# merge_hierarchy(). The one place that calls the engine for replicates.
# A replicate's rows keep their weights (`weights`, NULL for none).
replicate_levels <- function(p, h, threads, logs = NULL, weights = NULL) {
  if (is_sparse_posterior(p)) {
    return(new_hierarchy(run_sparse(p, h$weight, h$score, h$merge, report = FALSE), ncol(p)))
  }
  new_hierarchy(run_methods(p, h$weight, h$score, h$merge, threads, logs = logs,
                            weights = weights), ncol(p))
}

# The step each replicate or halving takes when it ends: progressr's, one of
# `steps` for the caller (it ends with the caller's frame), or none.
replicate_progress <- function(progress, steps, envir = parent.frame()) {
  if (!progress) return(function(...) invisible())
  progressr::progressor(steps = steps, envir = envir)
}

# future_lapply(X, FUN, ...) on the plan's workers, FUN also given a
# progress step to take and the file that tells it the call has ended.
replicate_lapply <- function(X, FUN, ..., progress, future.seed, packages = NULL) {
  stop_file <- tempfile("kelvra-stop-")
  finished <- FALSE
  on.exit(if (!finished) stop_replicates(stop_file))
  runs <- future.apply::future_lapply(X, FUN, ..., progress = progress, stop_file = stop_file,
                                      future.seed = future.seed,
                                      future.packages = c("kelvra", packages))
  finished <- TRUE
  runs
}

# After an interrupt or an error, the replicates still queued on the
# plan's workers would keep them busy for as long as the whole call, and
# the next call would wait for them: the file `stop_file` tells those on
# this machine to return at once, and forked workers are ended outright.
stop_replicates <- function(stop_file) {
  file.create(stop_file, showWarnings = FALSE)
  try(future::resetWorkers(future::plan()), silent = TRUE)
}

# One replicate: which of the clusters that the merges of `h` form occur
# among its clusters, whether each level agrees with `h`, and its suggested
# k; or the engine's message. Nothing once the call has ended
# (stop_replicates()).
bootstrap_replicate <- function(i, h, threads, progress, refitter = NULL,
                                stop_file = NULL, suggest = list()) {
  if (!is.null(stop_file) && file.exists(stop_file)) return(list(error = "stopped"))
  on.exit(progress())
  n <- h$n_observations
  rows <- sample.int(n, n, replace = TRUE)
  p <- h$posterior[rows, , drop = FALSE]
  # a noise component is refitted as noise, and merged by neither path
  start <- if (is.null(h$noise)) p else cbind(p, h$noise[rows])
  components <- seq_len(ncol(p))
  built <- refit_or_failure({
    if (!is.null(h$criterion)) {
      g <- refit_gaussians(refitter, rows, start, ncol(p))
      p <- g$z
      sample <- if (identical(h$merged, "data")) refitter$data[rows, , drop = FALSE]
      gaussian_levels(g, h$criterion, sample = sample, threads = threads)
    } else {
      logs <- if (isTRUE(h$log_path)) h$log_posterior[rows, , drop = FALSE]
      if (!is.null(refitter)) {
        refitted <- refit_mixture(refitter, rows, start, logs = isTRUE(h$log_path))
        p <- refitted$p[, components, drop = FALSE]
        logs <- refitted$logs
      }
      replicate_levels(p, h, threads, logs, if (!is.null(h$weights)) h$weights[rows])
    }
  }, function(e) e)
  if (inherits(built, "error")) {
    return(list(error = conditionMessage(built)))
  }
  r <- h
  r$levels <- built$levels
  r$merges <- built$merges
  r$posterior <- p
  r["log_posterior"] <- list(NULL)
  r["noise"] <- list(NULL)
  r["weights"] <- list(if (!is.null(h$weights)) h$weights[rows])
  shared <- shared_clusters(h, r)
  list(
    formed = shared[[1]],
    agree = shared[[2]],
    suggested = suppressWarnings(suggested_by(r, suggest))
  )
}

# The value of `expr`, a refit and the hierarchy of its result, or
# failed(e) for an error of theirs. What R raises there from outside them
# is not caught: a limit of setTimeLimit() (or of setSessionTimeLimit())
# and an overflow of R's stacks end the whole call as R raised them, and an
# interrupt, no error, ends it too. A calling handler leaves them to the
# caller's handlers untouched.
refit_or_failure <- function(expr, failed) {
  withRestarts(
    withCallingHandlers(expr, error = function(e) {
      if (!raised_by_r(e)) invokeRestart("kelvra_refit_failed", e)
    }),
    kelvra_refit_failed = failed
  )
}

# Whether the error `e` is R's own, not the code's that raised it: a time
# limit (in R's words, as translated) or a stack overflow.
raised_by_r <- function(e) {
  limits <- c("reached elapsed time limit", "reached CPU time limit",
              "reached session elapsed time limit", "reached session CPU time limit")
  inherits(e, "stackOverflowError") ||
    conditionMessage(e) %in% c(limits, gettext(limits, domain = "R"))
}

# What the hierarchy `r` of a replicate shares with `h`, compared natively
# by the merges alone: list(formed, agree), whether the cluster each merge
# of `h` forms is a cluster of `r` at some level, and whether their
# partitions into k clusters are the same, k = 1..K.
shared_clusters <- function(h, r) {
  .Call("kelvra_shared_clusters", h$merges$first, h$merges$second, r$merges$first,
        r$merges$second, h$n_components, PACKAGE = "kelvra")
}

collect_replicates <- function(runs, h, formed) {
  B <- length(runs)
  K <- h$n_components
  failed <- vapply(runs, function(r) !is.null(r$error), logical(1))
  ok <- runs[!failed]
  fraction <- function(field, n) {
    if (!length(ok)) return(rep(NA_real_, n))
    .Call("kelvra_flag_shares", unlist(lapply(ok, `[[`, field)), n, length(ok),
          PACKAGE = "kelvra")
  }
  if (!length(ok)) {
    warning(sprintf("None of the %d replicates could be built: %s", B, runs[[1]]$error),
            call. = FALSE)
  }
  suggested <- rep(NA_integer_, B)
  suggested[!failed] <- vapply(ok, function(r) as.integer(r$suggested), integer(1))
  m <- h$merges
  support <- data.frame(
    step = m$step,
    clusters = m$clusters,
    components = vapply(formed, cluster_name, "", h = h),
    support = fraction("formed", K - 1L),
    stringsAsFactors = FALSE
  )
  structure(list(
    support = support,
    agreement = fraction("agree", K),
    k = suggested[!failed],
    suggested = suggested,
    B = B,
    built = sum(!failed),
    failed = sum(failed),
    failures = data.frame(
      replicate = which(failed),
      message = vapply(runs[failed], `[[`, "", "error"),
      stringsAsFactors = FALSE
    ),
    hierarchy = h
  ), class = "kelvra_bootstrap")
}
