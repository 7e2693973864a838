#' Merge the components of a mixture into a hierarchy of clusters
#'
#' Starting from the K components as K clusters, `merge_hierarchy()` joins,
#' again and again, the two clusters whose pair criterion is largest, until
#' one cluster is left. It records every level, from K clusters down to one,
#' and the criterion of every merge.
#'
#' The criterion of an ordered pair of clusters (a, b) is a weighted mean,
#' over the observations, of a score of the two clusters' posterior
#' probabilities. `weight` chooses the weight of an observation: `"cnst"`
#' (1 for every observation), `"prop"` (its probability of a) or `"dich"`
#' (1 if a is its most probable cluster, else 0). `score` chooses the
#' score: `"entr"` (the entropy saved by joining a and b; with `"cnst"` this
#' is entropy merging), `"demp"` (1 if b is its most probable cluster),
#' `"demp.mod"` (its probability of b relative to a and b together),
#' `"coda"` (the log ratio of b to a), `"coda.norm"` (the negative squared
#' log ratio of a and b) or `"prop"` (its probability of b).
#'
#' With `merge = "sum"` a joined cluster's posterior is the sum of its two
#' parts' posteriors, the probability of the union. With `merge =
#' "product"` the criteria of later levels are computed on the elementwise
#' product of the parts instead; the levels record which components were
#' joined either way.
#'
#' With weight `"cnst"` and score `"prop"` the criterion of (a, b) is the
#' mean probability of b, whatever a is: every merge joins the cluster of
#' largest mean probability with the first of the others, so the hierarchy
#' is a chain that grows one cluster at a time.
#'
#' @section Zeros and the log-ratio scores:
#' The scores `"coda"` and `"coda.norm"` take the logarithm of a ratio of
#' two posterior probabilities. Posteriors of real fits hold exact zeros,
#' probabilities too small for a double that underflowed to 0 (close to a
#' tenth of the cells of a nine-component mclust fit to mclust's `thyroid`
#' data): a zero makes the log ratio of every pair it touches infinite,
#' `+Inf` and `-Inf` summed over the observations give `NaN`, and criteria
#' that are not finite cannot be compared. `merge_hierarchy()` then warns
#' before the run; the run may stop when no pair of a level has a
#' comparable criterion, and [suggest_k()] uses only the merges before the
#' first criterion that is not finite (`options(kelvra.warn_zeros = FALSE)`
#' turns the warning off). The remedy is [replace_zeros()],
#' the multiplicative replacement of compositional data analysis: each zero
#' becomes a small positive value below every computed probability, the
#' other values of its row are scaled so the row keeps its sum, and the
#' ratios between non-zero probabilities do not change:
#' `merge_hierarchy(replace_zeros(fit), "cnst", "coda")`. The other scores
#' handle zeros as they are.
#'
#' For a Gaussian fit with its data (an `Mclust` or `mixEM` fit, or a
#' `list(pro, mean, sigma, data)`, whose posterior is its `z` or, without
#' one, the posterior its parameters give; see [posterior_matrix()]), the
#' log-ratio scores need no
#' replacement: by default (`log_posterior = NULL`) they are computed from
#' the fit's log posteriors ([log_posterior()]), which stay finite where the
#' probabilities underflow, so `"coda"` is exactly \eqn{l_b - l_a} and
#' `"coda.norm"` \eqn{-(l_a - l_b)^2}. A joined cluster's log posterior is
#' the log of the sum of its parts' probabilities (`merge = "sum"`) or the
#' sum of their logs (`"product"`); the weights use the probabilities as
#' given. Log posteriors from any other fitter can be given as a matrix;
#' `log_posterior = FALSE` takes the logarithms of the probabilities as
#' before. Where nothing underflows the two agree up to rounding.
#'
#' @section Components no observation belongs to:
#' A component whose posterior mass, the sum of its column, is below
#' `min_mass` is left out, with a warning that names it. For a fitted
#' mixture (an `Mclust`, flexmix or `mixEM` fit, a list with `z`, anything
#' with a [posterior_matrix()] method) `min_mass` is 1 by default, one
#' observation's worth: the components a Bayesian mixture pruned, or that
#' a flexmix or mixtools fit emptied, would otherwise stay clusters of their
#' own, and merging their near-zero columns into others decides nothing
#' while it can take the place of a real merge. A posterior given as a
#' matrix or data frame is the caller's own choice of columns, and by
#' default (`min_mass = 0` for it) every one is kept; a sparse posterior
#' always keeps every column. A number given as
#' `min_mass` applies to either. The hierarchy is built from
#' the kept columns as given (rows are not rescaled), so an observation's
#' cluster is its most probable one among them, whatever share of its row a
#' left-out column held. `h$left_out` names the components left out,
#' `h$kept_columns` gives the kept ones' positions among all, and print and
#' summary say so; [predict()][predict.kelvra_hierarchy()] drops the left-out
#' columns from a posterior of all the components, and
#' [bootstrap_hierarchy()]'s replicates keep the same components (a refit
#' refits those). With one component kept the hierarchy has that one
#' cluster; with none, an error. `min_mass = 0` keeps every component. A
#' Gaussian `criterion` merges parameters, not columns, and keeps every
#' component.
#'
#' @section Observation weights:
#' `weights` gives each observation a weight u (N finite, non-negative
#' numbers, not all 0): its weight and its weighted score are both
#' multiplied by u, so the criterion of (a, b) becomes the sum of
#' \eqn{w_i s_i u_i} over the sum of \eqn{w_i u_i}, both in row order. Uses:
#' the same total weight for every sample when the posteriors of several
#' samples are stacked, weighted subsamples, and duplicated rows (a row of
#' weight 2 counts as two copies). An observation of weight 0 is left out
#' of every criterion, as if its row were not there (not even a `NaN` of its
#' score counts), though the checks of the posterior still read its row;
#' weights of 1 give the unweighted result to the last bit. The
#' counts of `"dich"` and `"demp"` become sums of weights; which cluster
#' dominates a row does not change. The hierarchy keeps its weights, and
#' [bootstrap_hierarchy()] resamples them with their rows. Weights take
#' built-in methods only: neither R functions as `weight` or `score` nor a
#' Gaussian `criterion` take them, and `suggest_k(axis = "merged")`, which
#' counts observations one by one, refuses a weighted hierarchy.
#'
#' @section Your own criterion:
#' `weight` and `score` may also be R functions, mixed freely with method
#' names: a weight is a `function(p, a)` and a score a `function(p, a, b)`,
#' each returning one number per observation (a numeric vector of length
#' N). `p` is the N x k posterior of the current level, its columns merged
#' as the hierarchy merges them (summed, or multiplied with `merge =
#' "product"`; the joined column takes the place of the first of the two,
#' as in [merge_columns()]); `a` and `b` are the positions (1 to k) of the
#' ordered pair's two clusters. At K clusters `p` is the posterior as given;
#' later levels carry no dimnames.
#'
#' The criterion is then formed exactly as for the built-in methods: the
#' sum of the weights times the scores, in row order, divided by the sum of
#' the weights; the largest wins, the first pair of equal ones in the order
#' (1, 2), (1, 3), ..., (k, k - 1), and `NaN` never. So functions that
#' compute the built-in values give the built-in hierarchy to the last bit
#' (see the examples). Every level evaluates all its ordered pairs, calling
#' the score once per pair and the weight once per first cluster, on one
#' `p` per level. This runs in R, slower than the built-in methods, and can
#' be interrupted between any two calls. A function that fails or returns
#' anything but N numbers stops with an error naming the pair and the
#' level.
#' The hierarchy keeps the functions in `weight` and `score`; `print()`,
#' `summary()` and the plots name them by the expression written in the
#' call.
#'
#' @param x a numeric matrix or data frame of posterior probabilities (one
#'   row per observation, one column per component), a sparse matrix of the
#'   \pkg{Matrix} package (read without a dense copy, with the same results;
#'   built-in methods only, no negative values), or a fitted mixture with a
#'   [posterior_matrix()] method.
#' @param weight the weighting method: one of `"cnst"`, `"prop"`, `"dich"`,
#'   or a `function(p, a)` (see "Your own criterion").
#' @param score the score method: one of `"entr"`, `"demp"`, `"demp.mod"`,
#'   `"coda"`, `"coda.norm"`, `"prop"`, or a `function(p, a, b)`.
#' @param merge how a merged cluster's posterior is formed: `"sum"` or
#'   `"product"`.
#' @param threads the number of threads the native library may use; the
#'   result is the same for every number. See [kelvra_threads()] for the
#'   default.
#' @param progress whether a long call may show a progress bar (cli shows
#'   one only after a couple of seconds, and only where it shows bars).
#'   Interrupting (Ctrl-C) works either way.
#' @param criterion `NULL`, or a Gaussian criterion, `"bhat"`,
#'   `"ridge.ratio"`, `"ridge.uni"` or `"demp"`, for a Gaussian mixture `x`
#'   (see [gaussian_criteria]);
#'   it takes the place of `weight`, `score` and `merge`, which must then
#'   not be given.
#' @param log_posterior for the scores `"coda"` and `"coda.norm"`: `NULL`
#'   (the fit's log posteriors, when `x` is a Gaussian fit with its data;
#'   else the probabilities), `FALSE` (the logarithms of the probabilities,
#'   zeros and all) or an N x K matrix of log posterior probabilities from
#'   any fitter (no `NA`, each value at most 0, each row's exps summing to
#'   1; its columns matched to the posterior's by name where both have
#'   names, else by position). The other scores and the weights use the
#'   probabilities.
#' @param merged with `criterion`: how a merged cluster's Gaussian is
#'   formed, `"moments"` (matched to the moments of its components) or
#'   `"data"` (re-estimated from the data weighted by its summed posterior,
#'   as fpc's `mergenormals()` does); see [gaussian_criteria].
#' @param data with `merged = "data"`: the observations the mixture was
#'   fitted to, a numeric matrix (or a vector in one dimension) with one row
#'   per row of the posterior; by default those an `Mclust` fit keeps, a
#'   `mixEM` fit's `x` or a list's `data`.
#' @param min_mass `NULL`, or a component whose posterior mass (its
#'   column's sum, in row order) is below this is left out, with a warning
#'   (see "Components no observation belongs to"); `0` keeps every
#'   component. `NULL`, the default, is 1 for a fitted mixture and 0 for a
#'   posterior given as a matrix (sparse too) or data frame.
#' @param weights `NULL` (every observation counts once), or one weight per
#'   observation (row of the posterior): finite, non-negative and not all
#'   0; see "Observation weights".
#' @return An object of class `kelvra_hierarchy`, a list with
#'   \describe{
#'     \item{`levels`}{a list of length K: `levels[[k]]` is the partition
#'       into k clusters, a list of k integer vectors of component numbers
#'       (1 to K, increasing). Clusters are ordered by their first
#'       component.}
#'     \item{`merges`}{a data frame with one row per merge: `step`,
#'       `clusters` (the number of clusters before the merge), `first` and
#'       `second` (the positions, in `levels[[clusters]]`, of the two
#'       clusters joined, in the order in which the criterion was taken) and
#'       `criterion`. The criterion of the last merge is `NA` when neither
#'       order of the last two clusters has a comparable criterion.}
#'     \item{`weight`, `score`, `merge`}{the methods: names, or the
#'       functions given.}
#'     \item{`method_labels`}{the names of `weight` and `score` as shown:
#'       the method name, or for a function the expression written in the
#'       call.}
#'     \item{`n_observations`, `n_components`}{N and K.}
#'     \item{`components`}{the component names: the column names of the
#'       posterior matrix, or `"1"` to `"K"`.}
#'     \item{`posterior`}{the posterior matrix itself (the same object as
#'       `x` when `x` is a double matrix: it is not copied).}
#'     \item{`log_path`}{whether the log-ratio scores read log posteriors
#'       (see `log_posterior`); `print()` and `summary()` say so.}
#'     \item{`log_from_fit`}{whether kelvra computed that log posterior from
#'       the fit's parameters (`log_posterior = NULL`): print says "of the
#'       fit's parameters", since mclust's `z` comes from an earlier E-step.}
#'     \item{`log_posterior`}{the log posterior they read, `NULL` when none:
#'       [bootstrap_hierarchy()] resamples its rows.}
#'     \item{`weights`}{the observation weights, `NULL` when none.}
#'     \item{`noise`}{the noise column of an `Mclust` fit with a noise
#'       component, which is not merged (`NULL` without one): `posterior`
#'       then holds the other columns, and the observations the noise
#'       claims (its probability above every component's) are classified 0
#'       by [classify()] and [predict()][predict.kelvra_hierarchy()].}
#'     \item{`left_out`, `kept_columns`, `min_mass`}{only where components
#'       were left out for a mass below `min_mass`: their names, the
#'       positions of those kept among all of `x`'s components (`levels`,
#'       `components` and `posterior` hold the kept ones alone) and
#'       `min_mass`.}
#'     \item{`fit`}{the fitted mixture when `x` is one, else `NULL`; it lets
#'       [predict.kelvra_hierarchy()] take new observations and
#'       `plot(h, type = "data")` find the data. It is not printed.}
#'     \item{`call`}{the call.}
#'   }
#'   With `criterion`, `weight` and `score` are `NA`, `criterion` names the
#'   criterion, `merged` the rule for merged clusters (with `data`, the
#'   observations, for `"data"`) and `gaussian` holds the components'
#'   parameters; `posterior`
#'   is the fit's posterior of the Gaussian components (`NULL` for a list
#'   without `z`).
#' @seealso [cut_hierarchy()], [merged_posterior()], [classify()],
#'   [suggest_k()], [plot.kelvra_hierarchy()], [as.hclust.kelvra_hierarchy()],
#'   [criterion_matrix()].
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' h
#' summary(merge_hierarchy(faithful_posterior, "prop", "demp.mod"))
#' h$levels[[3]]
#'
#' # "demp.mod" written in R: the same hierarchy, bit for bit
#' ratio <- function(p, a, b) p[, b] / (p[, a] + p[, b])
#' identical(merge_hierarchy(faithful_posterior, "prop", ratio)$merges,
#'           merge_hierarchy(faithful_posterior, "prop", "demp.mod")$merges)
#'
#' # a new score: how evenly an observation is shared by a and b
#' overlap <- function(p, a, b) {
#'   both <- p[, a] + p[, b]
#'   ifelse(both > 0, pmin(p[, a], p[, b]) / both, 0)
#' }
#' merge_hierarchy(faithful_posterior, "prop", overlap)
#' @export
merge_hierarchy <- function(x, weight = "cnst", score = "entr",
                            merge = c("sum", "product"),
                            threads = kelvra_threads(),
                            progress = getOption("kelvra.progress", TRUE),
                            criterion = NULL, log_posterior = NULL,
                            merged = c("moments", "data"), data = NULL, weights = NULL,
                            min_mass = NULL) {
  if (!is.null(criterion)) {
    if (!missing(weight) || !missing(score) || !missing(merge)) refuse_methods()
    if (!is.null(weights)) refuse_weights("the Gaussian criteria")
    if (!is.null(min_mass)) {
      fail("`min_mass` goes with a hierarchy of `weight` and `score`; a Gaussian `criterion` merges the components' parameters, every component with them.")
    }
    return(gaussian_hierarchy(x, check_criterion(criterion),
                              check_flag(progress, "progress"), match.call(),
                              check_choice(merged, c("moments", "data"), "merged"), data,
                              check_threads(threads)))
  }
  if (!missing(merged) || !is.null(data)) {
    fail("`merged` and `data` go with a Gaussian `criterion`; without one the merged clusters' posteriors are summed.")
  }
  written <- list(weight = substitute(weight), score = substitute(score))
  weight <- check_method(weight, weight_methods, "weight", weight_function)
  score <- check_method(score, score_methods, "score", score_function)
  merge <- check_choice(merge, c("sum", "product"), "merge")
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  min_mass <- check_min_mass(min_mass, x)
  if (!is.null(weights) && uses_functions(weight, score)) {
    refuse_weights("a `weight` or `score` function (multiply them into the function's weights)")
  }
  noise <- NULL
  light <- NULL
  sparse <- is_sparse_posterior(x)
  given <- if (!sparse && !uses_functions(weight, score) && !has_noise(x)) posterior_shape(x)
  if (!is.null(given)) {
    light <- light_columns(given$p, min_mass)
    # the checks come before the warning of what is left out
    if (length(light)) given$p <- report_checks(given, check_values(given$p, threads), "x")
  }
  if (sparse) {
    refuse_sparse_weights(weights)
    if (min_mass > 0) {
      fail("`min_mass` goes with a dense `x`: a sparse posterior keeps every column; give `min_mass = 0` or leave it out.")
    }
    p <- sparse_posterior(x, weight, score, log_posterior)
    kept <- list(names = component_names(p))
    logs <- NULL
    warn_zeros(p, score)
    steps <- with_zero_remedy(run_sparse(p, weight, score, merge, progress), p, score)
  } else if (is.null(given) || length(light)) {
    # a fit's noise column is checked with the rest, then left out
    split <- if (is.null(given)) split_noise(x, threads) else list(p = given$p)
    noise <- split$noise
    if (is.null(light)) light <- light_columns(split$p, min_mass)
    weights <- check_weights(weights, nrow(split$p))
    logs <- resolve_log_posterior(log_posterior, x, split$p, score, threads)
    kept <- keep_massive(split$p, logs, light, min_mass)
    p <- kept$p
    logs <- kept$logs
    steps <- with_zero_remedy(
      run_methods(p, weight, score, merge, threads, progress, logs = logs, weights = weights),
      if (is.null(logs)) p, score, x)
  } else {
    # the engine checks the input itself, inside its first pass where that
    # reads every value
    kept <- list(names = component_names(given$p))
    weights <- check_weights(weights, nrow(given$p))
    logs <- resolve_log_posterior(log_posterior, x, given$p, score, threads)
    run <- with_zero_remedy(
      run_engine(given$p, weight, score, merge, threads, progress, checked = TRUE, logs = logs,
                 weights = weights),
      if (is.null(logs)) given$p, score, x)
    p <- report_checks(given, run[[2]], "x")
    steps <- run[[1]]
  }
  h <- new_hierarchy(steps, ncol(p))
  h$weight <- weight
  h$score <- score
  h$method_labels <- c(weight = if (is.function(weight)) call_text(written$weight) else weight,
                       score = if (is.function(score)) call_text(written$score) else score)
  h$merge <- merge
  h$n_observations <- nrow(p)
  h$n_components <- ncol(p)
  h$components <- kept$names
  if (length(light)) {
    h$left_out <- kept$left_out
    h$kept_columns <- kept$columns
    h$min_mass <- min_mass
  }
  h$posterior <- p
  # the log posterior the log-ratio scores read (no other score reads it),
  # kept for the replicates
  h$log_path <- !is.null(logs) && is.character(score) && score %in% log_ratio_scores
  h["log_posterior"] <- list(if (h$log_path) logs)
  h$log_from_fit <- h$log_path && is.null(log_posterior)
  h["noise"] <- list(noise)
  h["weights"] <- list(weights)
  h["fit"] <- list(if (is.matrix(x) || is.data.frame(x) || is_sparse_posterior(x)) NULL else x)
  h$call <- match.call()
  structure(h, class = "kelvra_hierarchy")
}

# `min_mass` as a number: a component whose posterior mass (its column's
# sum) is below it is left out. By default a fit's components below one
# observation's mass go, components its user never chose; a posterior given
# as a matrix or data frame keeps every column the user put in it.
check_min_mass <- function(min_mass, x) {
  if (is.null(min_mass)) return(if (is_given_posterior(x)) 0 else 1)
  if (!is.numeric(min_mass) || length(min_mass) != 1 || !is.finite(min_mass) || min_mass < 0) {
    fail("`min_mass` must be one finite number of at least 0 (0 keeps every component), not %s.",
         describe(min_mass))
  }
  as.double(min_mass)
}

is_given_posterior <- function(x) {
  is.matrix(x) || is.data.frame(x) || is.numeric(x) || is_sparse_posterior(x)
}

# The 1-based columns of the posterior `p` whose mass is below `min_mass`.
light_columns <- function(p, min_mass) {
  .Call("kelvra_light_columns", p, min_mass, PACKAGE = "kelvra")
}

check_values <- function(p, threads) {
  .Call("kelvra_check_posterior", p, threads, PACKAGE = "kelvra")
}

# The posterior and log posterior without the columns `light`, with a
# warning that names them: list(p, logs, names, left_out, columns), the
# names those of the components kept and left out, `columns` the kept ones'
# positions among all. At least one component must be kept.
keep_massive <- function(p, logs, light, min_mass) {
  names <- component_names(p)
  if (!length(light)) return(list(p = p, logs = logs, names = names))
  columns <- setdiff(seq_len(ncol(p)), light)
  if (!length(columns)) {
    fail("`x` must have a component whose posterior mass (its column's sum) is at least `min_mass` = %s; none of its %d has. Give a smaller `min_mass`, or 0 to keep every component.",
         format(min_mass), ncol(p))
  }
  warning(sprintf("Component%s %s of `x` left out: %s posterior mass (column sum) is below `min_mass` = %s, less than that many observations. Give `min_mass = 0` to keep every component.",
                  plural(length(light)), paste(names[light], collapse = ", "),
                  if (length(light) == 1) "its" else "each one's", format(min_mass)),
          call. = FALSE)
  list(p = p[, columns, drop = FALSE], logs = if (!is.null(logs)) logs[, columns, drop = FALSE],
       names = names[columns], left_out = names[light], columns = columns)
}

# The one choice between the engine and R: methods given as functions are
# evaluated here, built-in ones by the engine. `mode` is "sum" or "product"
# for the merges of a hierarchy, "matrix" for the criterion matrix.
# `weights`, the checked observation weights or NULL, go with built-in
# methods only.
run_methods <- function(p, weight, score, mode, threads, progress = FALSE, logs = NULL,
                        weights = NULL) {
  if (!uses_functions(weight, score)) {
    return(run_engine(p, weight, score, mode, threads, progress, logs = logs,
                      weights = weights))
  }
  if (mode == "matrix") return(custom_matrix(p, weight, score, progress))
  custom_merges(p, weight, score, mode, progress)
}

# The engine's errors are the user's call's, not this helper's: they go on
# without a call.
# Checked, it gives list(result, checks) and no result for a refused input.
# `logs`, where given, is the log posterior beside `p` for the log-ratio
# scores; `weights`, the observation weights (check_weights()) or NULL.
run_engine <- function(p, weight, score, mode, threads, progress = FALSE, checked = FALSE,
                       logs = NULL, weights = NULL) {
  tryCatch(
    if (is.null(weights)) {
      .Call("kelvra_run_engine", p, logs, weight, score, mode, threads, progress, checked,
            PACKAGE = "kelvra")
    } else {
      .Call("kelvra_run_weighted", p, logs, weight, score, mode, threads, progress, checked,
            weights, PACKAGE = "kelvra")
    },
    error = function(e) {
      e$call <- NULL
      stop(e)
    }
  )
}

# The engine's merge record (0-based positions per level) as the merges
# table and the partitions of all levels, which the core reads off it: a
# joined cluster takes the lower position, the others keep their order, so
# clusters stay ordered by their first member. A level without a comparable
# pair is joined at 1 and 2 all the same, its criterion NA.
new_hierarchy <- function(steps, n_components) {
  .Call("kelvra_merge_table", steps$a, steps$b, steps$value, n_components,
        PACKAGE = "kelvra")
}

# A cluster written as everywhere in the package, in print, summary, plots,
# legends and column names: its component names joined by "+" ("c1+c5").
cluster_name <- function(h, members) paste(h$components[members], collapse = "+")

# The one replay of a merge record: `items` holds one thing per cluster
# (members, columns, tree nodes); merge s joins the items at positions
# first[s] and second[s] (1-based, in the criterion's order) by join(x, y, s)
# into the lower position, and the items after the higher one move down.
# each(s, items) sees every level on the way. Returns the items after
# `steps` merges.
replay_merges <- function(items, first, second, join, steps = length(first), each = NULL) {
  for (s in seq_len(steps)) {
    lo <- min(first[[s]], second[[s]])
    hi <- max(first[[s]], second[[s]])
    items[[lo]] <- join(items[[first[[s]]]], items[[second[[s]]]], s)
    items[[hi]] <- NULL
    if (!is.null(each)) each(s, items)
  }
  items
}

#' @rdname summary.kelvra_hierarchy
#' @export
print.kelvra_hierarchy <- function(x, digits = 4, ...) {
  cat(merges_text(merge_table(x), digits), sep = "\n")
  invisible(x)
}

#' The merges of a hierarchy as a table
#'
#' `print()` shows the merges of a hierarchy in the order they were made:
#' the step, the number of clusters before it, the two clusters joined and
#' the criterion of the merge. `summary()` gives that table and more: the
#' range of the criteria, the [suggest_k()] suggestion and, at that k, each
#' cluster with its components and its size (the number of observations it
#' is the most probable cluster of, as [classify()] assigns them).
#'
#' A cluster is written as its component names joined by `"+"`
#' (`"c1+c5"`), as everywhere in kelvra: in print, in plots and their
#' legends, and in the column names of [merged_posterior()]. `clusters` is
#' always the number of clusters before a merge, as in `h$merges`.
#'
#' @param object,x a hierarchy from [merge_hierarchy()] (for `print()` also
#'   its summary).
#' @param digits significant digits of the criteria when printed.
#' @param ... unused.
#' @return `summary()`: a data frame of class `summary.kelvra_hierarchy`
#'   with columns `step`, `clusters` (the number before the merge), `first`,
#'   `second` (the clusters joined, as character strings such as
#'   `"c1+c3"`) and `criterion`, and the attributes `header` (lines of
#'   text), `criterion_range` (the smallest and largest finite criterion),
#'   `suggested` (the suggested k, `NA` when there is none) and `at_k` (a data
#'   frame with one row per cluster at the suggested k: `cluster`,
#'   `components` and `size`; `NULL` without a suggestion). The print
#'   methods return their argument invisibly.
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' h
#' s <- summary(h)
#' s
#' s$criterion
#' attr(s, "at_k")
#' @export
summary.kelvra_hierarchy <- function(object, ...) {
  h <- object
  out <- merge_table(h)
  m <- h$merges
  finite <- m$criterion[is.finite(m$criterion)]
  k <- suppressWarnings(suggest_k(h))
  attr(out, "criterion_range") <- if (length(finite)) range(finite) else c(NA_real_, NA_real_)
  attr(out, "suggested") <- k
  attr(out, "at_k") <- if (!is.na(k)) clusters_at(h, k)
  class(out) <- c("summary.kelvra_hierarchy", "data.frame")
  out
}

# The merges as print() shows them: step, clusters, the two joined, the
# criterion, under the hierarchy's header.
merge_table <- function(h) {
  m <- h$merges
  name_of <- function(s, pos) cluster_name(h, h$levels[[m$clusters[[s]]]][[pos[[s]]]])
  steps <- seq_len(nrow(m))
  out <- data.frame(
    step = m$step,
    clusters = m$clusters,
    first = vapply(steps, name_of, "", pos = m$first),
    second = vapply(steps, name_of, "", pos = m$second),
    criterion = m$criterion,
    stringsAsFactors = FALSE
  )
  attr(out, "header") <- hierarchy_header(h)
  out
}

# The clusters of level k: their number, components and sizes.
clusters_at <- function(h, k) {
  # Gaussian parameters alone have no observations to count
  size <- if (is.null(h$posterior)) rep(NA_integer_, k) else tabulate(classify(h, k), nbins = k)
  data.frame(cluster = seq_len(k),
             components = vapply(h$levels[[k]], cluster_name, "", h = h),
             size = size, stringsAsFactors = FALSE)
}

hierarchy_header <- function(h) {
  .Call("kelvra_hierarchy_header", h$n_components, h$n_observations, methods_text(h),
        as.character(h$left_out), if (is.null(h$min_mass)) 1 else h$min_mass,
        PACKAGE = "kelvra")
}

plural <- function(n) if (n == 1) "" else "s"

#' @rdname summary.kelvra_hierarchy
#' @export
print.summary.kelvra_hierarchy <- function(x, digits = 4, ...) {
  at_k <- attr(x, "at_k")
  summary <- list(range = attr(x, "criterion_range"), suggested = attr(x, "suggested"),
                  cluster = at_k$cluster, components = at_k$components,
                  size = if (!is.null(at_k) && !anyNA(at_k$size)) at_k$size)
  cat(merges_text(x, digits, summary), sep = "\n")
  invisible(x)
}

# The lines of the header and the merges that print() shows, with what
# summary() adds where `summary` is given; the core writes them for both
# packages.
merges_text <- function(x, digits, summary = NULL) {
  .Call("kelvra_hierarchy_text", attr(x, "header"), x, digits, summary, PACKAGE = "kelvra")
}
