#' Suggest a number of clusters
#'
#' `suggest_k()` proposes a number of clusters from the criteria of the
#' merges of a hierarchy, by the elbow rule used for entropy merging: it
#' takes the total criterion of the merges that lead from K clusters down
#' to k, for every k from 1 to K, fits a continuous two-segment piecewise
#' linear function of k by least squares for each break point k0 from 2 to
#' K - 1, and returns the k0 with the smallest residual sum of squares (the
#' smallest such k0 when several fit equally well).
#'
#' With weight `"cnst"` and score `"entr"` the total criterion is the
#' entropy saved per observation, and the break point is the elbow of the
#' entropy plot: above it merges still save much entropy (the components
#' overlap), below it little. For other criteria the same rule is applied to
#' their running total. The result is a suggestion, a place to start
#' looking; it is no test, and for K below 3 it is simply K.
#'
#' When a merge criterion is not finite (`NA`, `NaN` or infinite), the
#' running total is undefined from that merge on: the elbow rule is then
#' applied to the merges before it alone, from K clusters down to the level
#' where the first such merge starts, with a warning. With the log-ratio
#' scores this mostly follows from exact zeros in the posterior; see "Zeros
#' and the log-ratio scores" in [merge_hierarchy()].
#'
#' With `rule = "cutoff"` it follows Hennig's rule instead: merging stops
#' where the next merge's criterion falls below `cutoff` (or is `NA`), and
#' the number of clusters before that merge is returned (1 when no merge
#' falls below it). `cutoff` defaults, for the Gaussian criteria (see
#' [gaussian_criteria]), to fpc's 0.1 for `"bhat"`, 0.2 for
#' `"ridge.ratio"`, 0.025 for `"demp"` and 0 for `"ridge.uni"` (its first
#' merge of a multimodal pair); for other criteria it must be given. The cutoff rule is
#' the default for the Gaussian criteria, the elbow rule for the others.
#'
#' Three rules of Hennig (2010) test the data of a Gaussian hierarchy (see
#' [gaussian_criteria]), with fpc's default cutoffs; each needs the
#' observations, from `data` or as the hierarchy or its fit keeps them
#' (`merged = "data"`, an `Mclust` fit), one row per row of its posterior:
#'
#' \describe{
#'   \item{`"dip"`}{for a hierarchy of `criterion = "ridge.ratio"`: the
#'     merges are made in their order while the observations of the two
#'     clusters (those most probable under one of their components, as
#'     mclust classifies them) look unimodal on their first discriminant
#'     coordinate, by Hartigan's dip test (\pkg{diptest}'s `dip.test()`,
#'     its p-value from the uniform); merging stops before the first merge
#'     whose p-value is below `cutoff` (0.05). A cluster that claims fewer
#'     than two observations is joined untested.}
#'   \item{`"dip.tantrum"`}{the same with the p-value of Tantrum, Murua and
#'     Stuetzle (2003): the dip against those of `M` (100) samples drawn
#'     from the kernel density estimate of the projected observations,
#'     smoothed until it has a single mode, as fpc draws them. The dips are
#'     kelvra's own, \pkg{diptest}'s `dip()` to the bit; this rule does
#'     not need \pkg{diptest}.}
#'   \item{`"predictive"`}{for any Gaussian hierarchy of an `Mclust` fit that
#'     keeps its data (fpc's follows `criterion = "demp"`): the observations
#'     are halved at random `M` (50) times; each half is refitted by the
#'     fit's model (EM started from the fit's posterior) and merged by the
#'     same criterion, and the prediction strength of k clusters is, for each
#'     half, the least over its clusters at level k of the share of pairs of
#'     a cluster's observations that the other half's clusters (their
#'     components' densities summed) also put together, averaged over the
#'     two halves and the `M` halvings. The suggestion is the most clusters
#'     whose strength exceeds `cutoff` (0.75), 1 when none does. A halving
#'     whose refit fails is left out, with a warning. fpc refits each half
#'     afresh, choosing the model by BIC, once for every k.}
#' }
#'
#' The last two draw from R's random number generator: `set.seed()`
#' reproduces them. The halvings of `"predictive"` are drawn in the session
#' and their refits run through [future.apply::future_lapply()], so the plan
#' set with [future::plan()] decides where (in this R session by default)
#' and the result is the same under every plan; with `progress = TRUE`
#' progress is reported through \pkg{progressr}, one step per halving
#' refitted, also from workers: wrap the call in
#' [progressr::with_progress()] or set [progressr::handlers()]`(global =
#' TRUE)` to see it.
#'
#' With `axis = "merged"` the elbow rule fits the same two-segment line to
#' the running total against the cumulative count of observations merged,
#' the normalised axis Baudry et al. (2010) recommend, in place of k: a
#' merge counts the observations whose most probable cluster at the level
#' before it (as [classify()] assigns them there) is one of the two it
#' joins, and level k stands at the sum of the counts of the merges from K
#' clusters down to k. A merge that saves much over few observations then
#' weighs less than one that saves as much over many. The break is still
#' one of the levels 2 to K - 1, the smallest of equally good ones, and the
#' rule needs the hierarchy's posterior. The cutoff rule uses no axis.
#'
#' @param h a hierarchy from [merge_hierarchy()].
#' @param rule `"elbow"`, `"cutoff"`, `"dip"`, `"dip.tantrum"` or
#'   `"predictive"`; by default `"cutoff"` for a hierarchy of a Gaussian
#'   criterion, else `"elbow"`.
#' @param cutoff for `rule = "cutoff"`, the least criterion of a merge that
#'   is made; for the dip rules the least p-value, for `"predictive"` the
#'   prediction strength to exceed; `NULL` for the default.
#' @param axis for the elbow rule: `"clusters"` (the number of clusters) or
#'   `"merged"` (the cumulative count of observations merged), the axis
#'   the two segments are fitted on.
#' @param data for the dip rules, the observations (a matrix, one row per
#'   row of the posterior), when the hierarchy and its fit keep none. The
#'   other rules refuse it: `"predictive"` refits the Mclust fit to halves
#'   of the data it keeps.
#' @param M the number of random draws: halvings for `"predictive"` (50),
#'   samples for `"dip.tantrum"` (100). The elbow and cutoff rules refuse it.
#' @param progress whether `"predictive"` reports its halvings through
#'   \pkg{progressr} (`TRUE`, shown where progressr's handlers are set) or
#'   not at all (`FALSE`); the other rules are quick and report nothing.
#' @return A single integer from 1 to K; for the elbow rule `NA`, with a
#'   warning, when fewer than three levels (from K clusters down) are
#'   reached by merges with finite criteria, too few for a break point.
#' @references Baudry, J.-P., Raftery, A. E., Celeux, G., Lo, K. and
#'   Gottardo, R. (2010). Combining mixture components for clustering.
#'   *Journal of Computational and Graphical Statistics* 19, 332-353.
#'
#'   Hennig, C. (2010). Methods for merging Gaussian mixture components.
#'   *Advances in Data Analysis and Classification* 4, 3-34.
#'
#'   Tantrum, J., Murua, A. and Stuetzle, W. (2003). Assessment and pruning
#'   of hierarchical model based clustering. *Proceedings of the ninth ACM
#'   SIGKDD international conference on knowledge discovery and data
#'   mining*, 197-205.
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' suggest_k(h)
#' suggest_k(h, axis = "merged")
#' plot(h, type = "criterion")
#' plot(h, type = "criterion", xaxis = "merged")
#' @export
suggest_k <- function(h, rule = c("elbow", "cutoff", "dip", "dip.tantrum", "predictive"),
                      cutoff = NULL, axis = c("clusters", "merged"), data = NULL, M = NULL,
                      progress = TRUE) {
  check_hierarchy(h)
  progress <- check_flag(progress, "progress")
  suggest_by(h, if (!missing(rule)) rule, cutoff, axis, data, M, progress)
}

# suggest_k() for a checked `h`, `rule` NULL for the hierarchy's own.
suggest_by <- function(h, rule = NULL, cutoff = NULL, axis = "clusters", data = NULL, M = NULL,
                       progress = FALSE) {
  tested <- names(tested_cutoffs)
  rule <- resolved_rule(h, rule, c("elbow", "cutoff", tested))
  axis <- check_choice(axis, c("clusters", "merged"), "axis")
  if (!rule %in% tested && !(is.null(data) && is.null(M))) {
    fail("`data` and `M` go with the rules that test the observations (%s); the %s rule takes neither of them.",
         quoted(tested), rule)
  }
  if (rule == "elbow") return(suggest_by_elbow(h, axis))
  if (axis == "merged") {
    fail("`axis = \"merged\"` is for the elbow rule; the %s rule stops at a merge's %s, on no axis.",
         rule, if (rule == "cutoff") "criterion" else "test")
  }
  switch(rule,
         cutoff = suggest_by_cutoff(h, cutoff),
         predictive = suggest_by_prediction(h, cutoff, data, M, progress),
         suggest_by_dip(h, rule, cutoff, data, M))
}

# The checked rule among `rules`, NULL for the hierarchy's own: the cutoff
# rule for a Gaussian criterion, else the elbow. The rules that test the
# data are suggest_k()'s alone: a bootstrap replicate keeps no data.
resolved_rule <- function(h, rule, rules = c("elbow", "cutoff")) {
  if (is.null(rule)) return(if (is.null(h$criterion)) "elbow" else "cutoff")
  check_choice(rule, rules, "rule")
}

# The observations each merge of `h` joins: those whose most probable
# cluster at the level before it is one of its two, the merged axis.
joined_counts <- function(h) {
  if (is.null(h$posterior)) {
    fail("`axis = \"merged\"` counts observations: `h` must keep a posterior matrix; it was made from Gaussian parameters without one (give the list a `z`).")
  }
  if (!is.null(h$weights)) {
    fail("`axis = \"merged\"` counts observations one by one: it is not defined for a hierarchy built with `weights`; use `axis = \"clusters\"`.")
  }
  m <- h$merges
  if (is_sparse_posterior(h$posterior)) return(sparse_joined_counts(h))
  .Call("kelvra_joined_counts", h$posterior, m$first, m$second, PACKAGE = "kelvra")
}

# The elbow rule on the merges before the first criterion that is not
# finite, with a warning when there is one.
suggest_by_elbow <- function(h, axis = "clusters") {
  n <- h$n_components
  joined <- if (axis == "merged") joined_counts(h) else numeric(0)
  rule <- .Call("kelvra_suggest_elbow", as.double(h$merges$criterion), n, joined,
                PACKAGE = "kelvra")
  reached <- rule[[2]]
  if (reached == 0) return(rule[[1]])
  # levels K down to K - reached + 1 are reached by finite merges
  where <- sprintf("`h` has a merge criterion that is not finite at step %d (from %d to %d clusters)",
                   reached, n - reached + 1L, n - reached)
  # the log path's criteria owe nothing to the zeros of the posterior
  remedy <- if (is.character(h$score) && !isTRUE(h$log_path)) {
    zero_remedy(h$posterior, h$score, h$fit)
  } else {
    ""
  }
  if (is.na(rule[[1]])) {
    warning(where, ", so fewer than three levels have a running total; no number of clusters ",
            "is suggested.", remedy, call. = FALSE)
    return(NA_integer_)
  }
  warning(where, sprintf("; k is suggested from the merges before it (%d down to %d clusters).",
                         n, n - reached + 1L), remedy, call. = FALSE)
  rule[[1]]
}

# The checked `k`; when it defaulted to suggest_k() (`suggested`), a
# missing suggestion is the caller's to fill in.
checked_k <- function(k, n_components, suggested) {
  if (suggested && identical(k, NA_integer_)) {
    fail(paste("`k` must be given: suggest_k() suggests no number of clusters for this",
               "hierarchy (fewer than three levels have finite merge criteria)."))
  }
  check_k(k, n_components)
}

# Hennig's rule: the clusters left when the first merge whose criterion is
# below `cutoff` (or NA) is not made.
suggest_by_cutoff <- function(h, cutoff) {
  if (is.null(cutoff)) {
    if (is.null(h$criterion)) {
      fail("`cutoff` must be given for the \"cutoff\" rule on a hierarchy of weight and score; defaults exist for the Gaussian criteria only.")
    }
    cutoff <- gaussian_cutoffs[[h$criterion]]
  }
  if (!is.numeric(cutoff) || length(cutoff) != 1 || is.na(cutoff)) {
    fail("`cutoff` must be a single number, not %s.", describe(cutoff))
  }
  .Call("kelvra_suggest_cutoff", as.double(h$merges$criterion), h$n_components, cutoff,
        PACKAGE = "kelvra")
}
