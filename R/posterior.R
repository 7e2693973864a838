#' Posterior probabilities of a fitted mixture
#'
#' `posterior_matrix()` returns the N x K matrix of posterior probabilities
#' (one row per observation, one column per mixture component) that every
#' function of kelvra works on. It is an S3 generic, so a method for another
#' fitter's class makes that fitter's results usable directly: the method
#' only has to return the matrix (or a data frame of numeric columns).
#'
#' Methods are provided for a numeric matrix (returned as it is, without a
#' copy), a data frame of numeric columns (turned into a double matrix),
#' `Mclust` fits of \pkg{mclust} (their `$z`), `flexmix` fits of
#' \pkg{flexmix} (`flexmix::posterior()`) and `mixEM` fits of
#' \pkg{mixtools} (their `$posterior`), and a Gaussian mixture given as a
#' `list(pro, mean, sigma)` as in [gaussian_criteria] (its `z`; without
#' one, the posterior its parameters give its `data`). None of these
#' packages is needed unless its fits are used.
#'
#' With `newdata`, a fitted mixture gives the posterior probabilities of
#' new observations under the fitted model, with the columns of its own
#' posterior: an `Mclust` fit through mclust's `predict()`, a `flexmix` fit
#' through `flexmix::posterior(x, newdata)`, a `mixEM` fit of
#' `mixtools::normalmixEM()` or `mixtools::mvnormalmixEM()` from its fitted
#' `lambda`, `mu` and `sigma` (on the log scale, so that observations far
#' from every component still get probabilities rather than 0/0). For
#' `Mclust` and `mixEM` fits, `newdata` is a numeric matrix or data frame
#' with the fit's variables (a vector for a fit to one variable); columns are
#' matched by name when both carry names, extra ones are ignored, and for a
#' fit whose data have names, `newdata` of more than one column must have
#' them too. For a
#' `flexmix` fit it is a data frame or list holding every variable of the
#' fit's formulas. A matrix or data frame of posterior probabilities has no
#' model to apply, so `newdata` is refused for it. A method for another
#' fitter's class that can predict should accept `newdata` the same way.
#'
#' With `recompute = TRUE`, an `Mclust` or `mixEM` fit of a Gaussian mixture
#' (or such a list) gives the posterior probabilities that its fitted proportions, means and
#' covariances give the data (or `newdata`): `exp(log_posterior(x))`, the
#' probabilities of the same E-step as the log posterior that the log-ratio
#' scores read. An `Mclust` fit's own `z` comes from the E-step before its
#' last M-step, and differs from these by up to about 0.01 on mclust's
#' examples (a `mixEM` fit's `posterior` agrees with them to rounding). The
#' other methods refuse `recompute = TRUE`.
#'
#' The functions that take posterior probabilities check the matrix after
#' extraction: it must be numeric (integers are turned into doubles), with
#' at least one row and one column, no `NA` or `NaN` and no value outside
#' \[0, 1\] (an infinity included; a column of ids or row names is a
#' common cause). Rows that do not sum to 1 give a warning but are used as
#' given; a row passes quietly when it is off by no more than rounding to
#' three decimals can explain (0.0005 per column) and by less than 1%.
#'
#' @param x a numeric matrix or data frame of posterior probabilities, or a
#'   fitted mixture model.
#' @param newdata new observations for a fitted mixture (see Details), or
#'   `NULL` for the observations it was fitted to.
#' @param recompute for an `Mclust` or `mixEM` fit or a list of Gaussian
#'   parameters: `TRUE` for the posterior
#'   from the fit's parameters, `exp(log_posterior(x))` (see Details), in
#'   place of the one the fit keeps.
#' @param ... passed on to methods.
#' @return A numeric matrix with one row per observation (of `newdata` when
#'   it is given) and one column per component.
#' @examples
#' p <- posterior_matrix(faithful_posterior)
#' identical(p, faithful_posterior)
#' posterior_matrix(data.frame(a = c(0.2, 0.9), b = c(0.8, 0.1)))
#'
#' if (requireNamespace("mclust", quietly = TRUE)) {
#'   # Mclust() finds its helpers on the search path
#'   suppressPackageStartupMessages(library(mclust))
#'   fit <- Mclust(faithful, G = 3, verbose = FALSE)
#'   head(posterior_matrix(fit))
#'   # the E-step of the fitted parameters, whose logs log_posterior() gives
#'   max(abs(posterior_matrix(fit, recompute = TRUE) - fit$z))
#'   # new eruptions, one of them far from every component
#'   posterior_matrix(fit, newdata = data.frame(eruptions = c(2, 4.5, 30),
#'                                              waiting = c(50, 80, 300)))
#' }
#' @export
posterior_matrix <- function(x, newdata = NULL, ...) UseMethod("posterior_matrix")

#' @rdname posterior_matrix
#' @export
posterior_matrix.default <- function(x, newdata = NULL, ...) {
  if (inherits(x, "kmeans")) {
    fail("`x` must be a matrix or data frame of posterior probabilities, or a fitted mixture; a kmeans fit is a hard clustering without them. Its clusters as Gaussian components, `gaussian_components(data, x)`, are merged with `criterion` (e.g. `merge_hierarchy(gaussian_components(data, x), criterion = \"bhat\")`).")
  }
  fail("`x` must be a matrix or data frame of posterior probabilities, or a fitted mixture with a posterior_matrix() method; no method for class \"%s\".",
       class(x)[[1]])
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.matrix <- function(x, newdata = NULL, ...) {
  refuse_newdata(newdata, ...)
  x
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.sparseMatrix <- function(x, newdata = NULL, ...) {
  refuse_newdata(newdata, ...)
  # kept sparse: merge_hierarchy() and criterion_matrix() read it as it is
  x
}

# A data frame given as `arg` must hold numbers only.
require_numeric_columns <- function(x, arg) {
  numeric_column <- vapply(x, is.numeric, logical(1))
  if (!all(numeric_column)) {
    bad <- names(x)[!numeric_column][[1]]
    fail("`%s` must have numeric columns only; column \"%s\" is of class \"%s\".",
         arg, bad, class(x[[bad]])[[1]])
  }
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.data.frame <- function(x, newdata = NULL, ...) {
  refuse_newdata(newdata, ...)
  require_numeric_columns(x, "x")
  # Filling a double matrix column by column is the one copy a data frame
  # needs: integer columns are converted on the way in.
  p <- matrix(0, nrow(x), ncol(x), dimnames = list(NULL, names(x)))
  for (j in seq_along(x)) p[, j] <- x[[j]]
  p
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.Mclust <- function(x, newdata = NULL, recompute = FALSE, ...) {
  if (check_flag(recompute, "recompute")) return(recomputed_posterior(x, newdata))
  if (is.null(newdata)) return(x$z)
  need_package("mclust", "an Mclust fit")
  new <- newdata_matrix(newdata, x$data)
  # mclust's predict() matches columns by position only: `new` is in the
  # fit's order
  z <- stats::predict(x, newdata = new)$z
  dimnames(z) <- list(rownames(new), colnames(x$z))
  z
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.list <- function(x, newdata = NULL, recompute = FALSE, ...) {
  if (!all(c("pro", "mean", "sigma") %in% names(x))) return(posterior_matrix.default(x))
  if (!check_flag(recompute, "recompute") && is.null(newdata) && !is.null(x$z)) return(x$z)
  if (is.null(x$data) && is.null(newdata)) {
    fail("`x` must give its posterior: a list(pro, mean, sigma) needs it as `z`, or its observations as `data` for the posterior its parameters give them.")
  }
  recomputed_posterior(x, newdata)
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.flexmix <- function(x, newdata = NULL, ...) {
  refuse_recompute(...)
  need_package("flexmix", "a flexmix fit")
  if (is.null(newdata)) return(flexmix::posterior(x))
  check_flexmix_newdata(x, newdata)
  p <- flexmix::posterior(x, newdata = newdata)
  if (is.data.frame(newdata) && nrow(p) == nrow(newdata)) rownames(p) <- row.names(newdata)
  p
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.mixEM <- function(x, newdata = NULL, recompute = FALSE, ...) {
  if (check_flag(recompute, "recompute")) return(recomputed_posterior(x, newdata))
  if (is.null(newdata)) return(x$posterior)
  kind <- if (is.character(x$ft) && length(x$ft) == 1) x$ft else "unknown"
  log_joint <- switch(kind,
    normalmixEM = normal_log_joint,
    mvnormalmixEM = mvnormal_log_joint,
    fail("`x` must be a mixEM fit of normalmixEM() or mvnormalmixEM() to take `newdata`; it is a fit of kind \"%s\".",
         kind)
  )
  new <- newdata_matrix(newdata, as.matrix(x$x))
  p <- normalize_log(log_joint(x, new))
  dimnames(p) <- list(rownames(new), colnames(x$posterior))
  p
}

refuse_newdata <- function(newdata, ...) {
  if (!is.null(newdata)) {
    fail("`newdata` needs a fitted mixture; `x` is a matrix of posterior probabilities, which holds no model to apply.")
  }
  refuse_recompute(...)
}

# `recompute` is read by the methods of the Gaussian fits whose log
# posterior kelvra computes; elsewhere it would be dropped in silence.
refuse_recompute <- function(..., recompute = FALSE) {
  if (!identical(recompute, FALSE)) {
    fail("`recompute = TRUE` needs a Gaussian fit whose parameters give its posterior, an Mclust fit or a mixEM fit of normalmixEM() or mvnormalmixEM(); `x` keeps no such model.")
  }
}

# The posterior of the data (or of `newdata`, in the fit's columns) from
# the fit's parameters, with the columns of the fit's own posterior.
recomputed_posterior <- function(x, newdata) {
  train <- gaussian_data(x)
  if (!is.null(newdata) && !is.null(train)) newdata <- newdata_matrix(newdata, as.matrix(train))
  p <- exp(log_posterior(x, data = newdata))
  kept <- if (inherits(x, "mixEM")) x$posterior else x$z
  if (!is.null(kept)) colnames(p) <- colnames(kept)
  p
}

need_package <- function(pkg, what) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    fail("`x` is %s; using it needs the %s package.", what, pkg)
  }
}

# `newdata` as a numeric matrix in the columns of `train` (the fit's data):
# matched by name when both carry names, else by position.
newdata_matrix <- function(newdata, train) {
  vars <- colnames(train)
  d <- ncol(train)
  wanted <- sprintf("the fit's %d variable%s%s", d, plural(d),
                    if (is.null(vars)) "" else sprintf(" (%s)", quoted(vars)))
  if (is.data.frame(newdata)) {
    require_numeric_columns(newdata, "newdata")
    newdata <- as.matrix(newdata)
  } else if (is.numeric(newdata) && is.null(dim(newdata))) {
    if (d != 1) fail("`newdata` must be a matrix or data frame with %s, not a vector.", wanted)
    newdata <- matrix(newdata, ncol = 1, dimnames = list(names(newdata), vars))
  }
  if (!is.matrix(newdata) || !is.numeric(newdata)) {
    fail("`newdata` must be a numeric matrix or data frame with %s, not an object of class \"%s\".",
         wanted, class(newdata)[[1]])
  }
  have <- colnames(newdata)
  if (!is.null(vars) && !is.null(have)) {
    missing <- setdiff(vars, have)
    if (length(missing)) {
      fail("`newdata` must have %s; it has no %s.", wanted, quoted(missing))
    }
    newdata <- newdata[, vars, drop = FALSE]
  } else if (ncol(newdata) != d) {
    fail("`newdata` must have %s, not %d column%s.", wanted, ncol(newdata), plural(ncol(newdata)))
  } else if (!is.null(vars) && d > 1) {
    # by position, unnamed columns would be matched in silence, right or wrong
    fail("`newdata` must name its columns after %s; it has no column names.", wanted)
  }
  if (anyNA(newdata)) {
    at <- which(is.na(newdata), arr.ind = TRUE)[1, ]
    fail("`newdata` must not contain NA or NaN; the first is in row %d, column %d.",
         at[[1]], at[[2]])
  }
  newdata
}

# A flexmix fit evaluates its formulas in `newdata`; a variable missing
# there would silently be taken from the formula's environment instead.
check_flexmix_newdata <- function(x, newdata) {
  formulas <- c(list(x@formula, x@concomitant@formula), lapply(x@model, function(m) m@fullformula))
  vars <- setdiff(unique(unlist(lapply(formulas, all.vars))), ".")
  if (!is.list(newdata)) {
    fail("`newdata` must be a data frame or list holding the fit's variables (%s), not an object of class \"%s\".",
         quoted(vars), class(newdata)[[1]])
  }
  missing <- setdiff(vars, names(newdata))
  if (length(missing)) {
    fail("`newdata` must hold the fit's variables (%s); it has no %s.", quoted(vars), quoted(missing))
  }
}

# log(lambda_j) + log f_j(x_i) of each new observation i and component j.
normal_log_joint <- function(x, new) {
  k <- length(x$lambda)
  mu <- rep_len(x$mu, k)
  sigma <- rep_len(x$sigma, k)
  joint <- vapply(seq_len(k), function(j) {
    log(x$lambda[[j]]) + stats::dnorm(new[, 1], mu[[j]], sigma[[j]], log = TRUE)
  }, numeric(nrow(new)))
  matrix(joint, nrow(new), k)
}

mvnormal_log_joint <- function(x, new) {
  need_package("mixtools", "a mixtools fit")
  k <- length(x$lambda)
  # arbmean = FALSE or arbvar = FALSE fits keep one mean or one covariance
  mu <- if (is.list(x$mu)) x$mu else rep(list(x$mu), k)
  sigma <- if (is.list(x$sigma)) x$sigma else rep(list(x$sigma), k)
  joint <- vapply(seq_len(k), function(j) {
    log(x$lambda[[j]]) + mixtools::logdmvnorm(new, mu[[j]], sigma[[j]])
  }, numeric(nrow(new)))
  matrix(joint, nrow(new), k)
}

# Rows of log joint densities to posterior probabilities: the largest term
# of each row is taken out before exp(), so that no row underflows to 0/0.
normalize_log <- function(l) {
  top <- apply(l, 1, max)
  e <- exp(l - top)
  e / rowSums(e)
}

# The observations a fit was made on, as it keeps them, or NULL.
fit_data <- function(fit) {
  if (inherits(fit, "Mclust")) return(fit$data)
  if (inherits(fit, "mixEM")) return(fit$x)
  if (inherits(fit, "kelvra_components")) return(fit$data)
  if (inherits(fit, "flexmix")) return(flexmix_data(fit))
  NULL
}

# The variables of a flexmix fit from its models: the response and the
# regressors other than the intercept.
flexmix_data <- function(fit) {
  parts <- lapply(fit@model, function(m) {
    y <- m@y
    if (is.null(colnames(y))) {
      name <- deparse(m@fullformula[[2]])
      colnames(y) <- if (ncol(y) == 1) name else paste0(name, seq_len(ncol(y)))
    }
    cbind(y, m@x[, colnames(m@x) != "(Intercept)", drop = FALSE])
  })
  d <- do.call(cbind, parts)
  d[, !duplicated(colnames(d)), drop = FALSE]
}

# The checked posterior matrix of `x`: doubles, at least one row and column,
# no NA, nothing outside [0, 1]; rows that do not sum to 1 are warned about.
# A double matrix comes back as the same object; an integer one is converted
# once. The values are read once, by the library, on `threads` threads.
as_posterior <- function(x, arg = "x", threads = kelvra_threads()) {
  given <- posterior_shape(x, arg)
  found <- .Call("kelvra_check_posterior", given$p, threads, PACKAGE = "kelvra")
  report_checks(given, found, arg)
}

# The matrix of `x` as doubles, with at least one row and column, and whether
# it came from a data frame; its values are not looked at.
posterior_shape <- function(x, arg = "x") {
  p <- posterior_matrix(x)
  frame <- is.data.frame(x) || is.data.frame(p)
  if (is.data.frame(p)) p <- posterior_matrix.data.frame(p)
  if (!is.matrix(p)) {
    fail("`%s` must give a matrix of posterior probabilities; posterior_matrix() returned an object of class \"%s\".",
         arg, class(p)[[1]])
  }
  if (!is.numeric(p)) fail("`%s` must be numeric, not of type %s.", arg, typeof(p))
  if (ncol(p) == 0) fail("`%s` must have at least one column (one per component).", arg)
  if (nrow(p) == 0) fail("`%s` must have at least one row (one per observation).", arg)
  if (!is.double(p)) storage.mode(p) <- "double"
  list(p = p, frame = frame)
}

# What the library's checks found in given$p, as errors and a warning;
# the matrix when it is accepted.
report_checks <- function(given, found, arg) {
  p <- given$p
  if (found[["nan"]] > 0) {
    at <- matrix_cell(p, found[["nan"]])
    fail("`%s` must not contain NA or NaN; the first is in row %d, column %d.",
         arg, at[["row"]], at[["column"]])
  }
  if (found[["outside"]] > 0) refuse_outside(p, found[["outside"]], arg, given$frame)
  warn_rows_off(p, found, arg)
  p
}

# Row and column of the 1-based column-major position `at` of p.
matrix_cell <- function(p, at) {
  c(row = as.integer((at - 1) %% nrow(p)) + 1L, column = as.integer((at - 1) %/% nrow(p)) + 1L)
}

# Nothing outside [0, 1] is a probability; in a data frame, the likeliest
# culprit is a column of ids or row names read back from a file.
refuse_outside <- function(p, at, arg, frame) {
  cell <- matrix_cell(p, at)
  j <- cell[["column"]]
  name <- colnames(p)[j]
  column <- if (length(name) && !is.na(name) && nzchar(name)) {
    sprintf("column %d (\"%s\")", j, name)
  } else {
    sprintf("column %d", j)
  }
  fail("`%s` must hold probabilities, from 0 to 1; %s has %s in row %d.%s",
       arg, column, format(p[cell[["row"]], j]), cell[["row"]],
       if (frame) " An id or row-name column must be left out of a data frame of posterior probabilities." else "")
}

# Posteriors rounded to three decimals, as files often hold them, pass; a
# row off by 1% or more is always warned about.
warn_rows_off <- function(p, found, arg) {
  off <- found[["rows_off"]]
  if (off == 0) return(invisible(p))
  warning(sprintf("%.0f of the %d rows of `%s` do not sum to 1 (row %.0f sums to %g); they are used as given.",
                  off, nrow(p), arg, found[["first_row_off"]], found[["first_row_sum"]]),
          call. = FALSE)
  invisible(p)
}

# `p` with its columns in the order of `components`, matched by name when
# p's columns carry names (else as they are); names that are not among
# `components`, or name one twice, are refused. `whose` says what the names
# are.
match_columns <- function(p, components, arg, whose) {
  have <- colnames(p)
  if (is.null(have)) return(p)
  unknown <- setdiff(have, components)
  if (length(unknown)) {
    fail("`%s` must name its columns after %s (%s); \"%s\" is not one of them.",
         arg, whose, quoted(components), unknown[[1]])
  }
  twice <- have[duplicated(have)]
  if (length(twice)) {
    fail("`%s` must name each component once; \"%s\" names two columns.", arg, twice[[1]])
  }
  at <- match(components, have)
  if (identical(at, seq_along(components))) p else p[, at, drop = FALSE]
}

# Component names for labels: the column names, with missing or repeated
# ones filled in so that every component has its own.
component_names <- function(p) {
  nm <- colnames(p)
  if (is.null(nm)) return(as.character(seq_len(ncol(p))))
  blank <- is.na(nm) | nm == ""
  nm[blank] <- as.character(which(blank))
  make.unique(nm)
}
