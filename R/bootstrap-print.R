# The print and summary of a bootstrap: its support, agreement and the
# replicates' suggested k as tables.

#' @rdname summary.kelvra_bootstrap
#' @export
print.kelvra_bootstrap <- function(x, ...) {
  print(summary(x), ...)
  invisible(x)
}

#' The support of a hierarchy's merges as tables
#'
#' `summary()` gathers what [bootstrap_hierarchy()] found: how many
#' replicates were built and how many failed, the support of every merge
#' beside its criterion, the agreement with the hierarchy at every number of
#' clusters, and how often each number of clusters was suggested: each k
#' with its share of the replicates built, in %, by the rule and axis the
#' bootstrap was run with. `print()` shows the same, and names the most
#' frequent k (all of them when several are equally frequent) with its
#' share.
#'
#' @param object,x the result of [bootstrap_hierarchy()] (for `print()` also
#'   its summary).
#' @param digits decimal places of the fractions, significant digits of the
#'   criteria.
#' @param ... unused.
#' @return `summary()`: a list of class `summary.kelvra_bootstrap` with
#'   `header` (lines of text), `merges` (the `support` data frame with the
#'   criterion of each merge), `agreement` (named by k), `suggested` (a
#'   table of the replicates' suggested k, `NA` included when it occurs),
#'   `k` (a data frame with one row per k suggested, in increasing order and
#'   `NA` last when it occurs: `k`, `replicates` and `share`, the percentage
#'   of the replicates built), `suggested_h` (the hierarchy's own k, by the
#'   same rule and axis), `rule`, `axis`, `refit`, `samples` (the number of
#'   samples each replicate drew, 0 where it resampled observations), `B`,
#'   `built`, `failed`
#'   and `failures`. The print methods return their argument
#'   invisibly.
#' @examples
#' set.seed(2)
#' b <- bootstrap_hierarchy(merge_hierarchy(faithful_posterior), B = 40)
#' s <- summary(b)
#' s$merges
#' s$k
#' @export
summary.kelvra_bootstrap <- function(object, ...) {
  b <- object
  h <- b$hierarchy
  merges <- b$support
  merges$criterion <- h$merges$criterion
  merges <- merges[c("step", "clusters", "components", "criterion", "support")]
  structure(list(
    header = hierarchy_header(h),
    merges = merges,
    agreement = stats::setNames(b$agreement, seq_along(b$agreement)),
    suggested = table(b$suggested, useNA = "ifany", dnn = NULL),
    k = k_shares(b$k),
    suggested_h = suppressWarnings(suggested_by(h, suggest_of(b))),
    rule = resolved_rule(h, b$rule),
    axis = if (is.null(b$axis)) "clusters" else b$axis,
    refit = isTRUE(b$refit),
    samples = length(h$samples),
    B = b$B,
    built = b$built,
    failed = b$failed,
    failures = b$failures
  ), class = "summary.kelvra_bootstrap")
}

#' @rdname summary.kelvra_bootstrap
#' @export
print.summary.kelvra_bootstrap <- function(x, digits = 2, ...) {
  first <- x$failures[1, ]
  fields <- c(unclass(x), list(first_failure = first$replicate, failure_message = first$message))
  cat(.Call("kelvra_bootstrap_text", fields, digits, getOption("width"), PACKAGE = "kelvra"),
      sep = "\n")
  invisible(x)
}

# How the replicates' k was suggested, from the bootstrap's own fields
# (none in a result made without them: the hierarchy's rule, by k).
suggest_of <- function(b) {
  Filter(Negate(is.null), list(rule = b$rule, cutoff = b$cutoff, axis = b$axis))
}

# The replicates' suggested k: each one (NA last) with its count and its
# share in % of the replicates built.
k_shares <- function(k) {
  shares <- .Call("kelvra_k_shares", as.integer(k), PACKAGE = "kelvra")
  data.frame(k = shares[[1]], replicates = shares[[2]], share = shares[[3]])
}
