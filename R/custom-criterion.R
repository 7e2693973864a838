# Criteria with a weight or a score written as an R function. The native
# engine knows only the built-in methods, so these hierarchies are built here,
# level by level, with the engine's rules: the criterion of a pair is the
# native weighted mean of its per-observation values (the same row-order
# sums as the built-in criteria), the best pair is the first of the largest
# in the scan order (1, 2), (1, 3), ..., (k, k - 1), NaN never wins, and the
# merged columns follow the one column rule of merge_columns().

uses_functions <- function(weight, score) is.function(weight) || is.function(score)

# The merges of a hierarchy in the engine's layout: list(a, b, value) with
# 0-based positions per level, (-1, -1) and the lowest double for a last
# pair without a comparable criterion.
custom_merges <- function(p, weight, score, merge, progress = FALSE) {
  k <- ncol(p)
  n_steps <- max(k - 1L, 0L)
  a <- b <- integer(n_steps)
  value <- numeric(n_steps)
  tick <- pair_progress(progress, if (k > 1) sum(as.double(k:2) * (k - 1):1) else 0)
  for (s in seq_len(n_steps)) {
    tick(sprintf("Merge %d of %d", s, n_steps))
    best <- best_pair(level_criteria(p, weight, score, diagonal = FALSE, tick = tick))
    a[[s]] <- best$a
    b[[s]] <- best$b
    value[[s]] <- best$value
    if (k == 2L) break
    if (best$a < 0L) stop_no_pair(k)
    p <- join_pair(p, best$a, best$b, merge)
    k <- k - 1L
  }
  list(a = a, b = b, value = value)
}

# Columns a and b (0-based) joined at the lower one, as the engine joins them.
join_pair <- function(p, a, b, merge) {
  keep_rng_state(if (merge == "product") {
    .Call("kelvra_mergeComponents_mult", p, a, b, PACKAGE = "kelvra")
  } else {
    .Call("kelvra_mergeComponents", p, a, b, PACKAGE = "kelvra")
  })
}

# The engine's error for the same failure, of class kelvra_no_pair.
stop_no_pair <- function(k) .Call("kelvra_no_pair", k, PACKAGE = "kelvra")

# Its words.
no_pair_message <- function(k) conditionMessage(tryCatch(stop_no_pair(k), kelvra_no_pair = identity))

custom_matrix <- function(p, weight, score, progress = FALSE) {
  k <- ncol(p)
  tick <- pair_progress(progress, as.double(k) * k)
  tick(sprintf("Table %d x %d", k, k))
  level_criteria(p, weight, score, diagonal = TRUE, tick = tick)
}

# A function(status) that moves cli's progress bar of the caller on by one
# pair of `total` (its status changed when given), or does nothing. cli
# shows the bar only after its usual delay.
pair_progress <- function(progress, total) {
  if (!progress || total < 1) return(function(status = NULL) invisible())
  envir <- parent.frame()
  bar <- cli::cli_progress_bar(total = total, .envir = envir, status = "",
                               format = "{cli::pb_status}(R criteria) {cli::pb_bar} {cli::pb_percent}")
  function(status = NULL) {
    if (is.null(status)) {
      cli::cli_progress_update(id = bar, .envir = envir)
    } else {
      cli::cli_progress_update(inc = 0, status = status, id = bar, .envir = envir)
    }
  }
}

# The criteria of all ordered pairs of one level (the diagonal left NA unless
# asked for). Each function is called at most once per pair: the weights
# depend on the first cluster alone, so they are asked for at its first pair
# and kept for its others.
level_criteria <- function(p, weight, score, diagonal, tick = function(...) NULL) {
  k <- ncol(p)
  m <- matrix(NA_real_, k, k)
  for (a in seq_len(k)) {
    w <- NULL
    for (b in seq_len(k)) {
      if (a == b && !diagonal) next
      if (is.null(w)) w <- pair_weights(p, weight, a, b)
      s <- pair_scores(p, score, a, b)
      m[a, b] <- .Call("kelvra_weighted_mean", w, s, PACKAGE = "kelvra")
      tick()
    }
  }
  m
}

# Strictly larger replaces, in scan order: ties keep the first pair, NaN and
# NA never win, nor -Inf or the lowest double. Positions come back 0-based.
best_pair <- function(m) {
  best <- list(a = -1L, b = -1L, value = -.Machine$double.xmax)
  for (a in seq_len(ncol(m))) for (b in seq_len(ncol(m))) {
    if (a != b && isTRUE(m[a, b] > best$value)) {
      best <- list(a = a - 1L, b = b - 1L, value = m[a, b])
    }
  }
  best
}

pair_weights <- function(p, weight, a, b) {
  if (is.character(weight)) {
    return(.Call("kelvra_observation_weights", p, weight, a - 1L, PACKAGE = "kelvra"))
  }
  value <- tryCatch(weight(p, a), error = function(e) method_failed("weight", e, p, a, b))
  checked_values(value, "weight", p, a, b)
}

pair_scores <- function(p, score, a, b) {
  if (is.character(score)) {
    return(.Call("kelvra_observation_scores", p, score, a - 1L, b - 1L, PACKAGE = "kelvra"))
  }
  value <- tryCatch(score(p, a, b), error = function(e) method_failed("score", e, p, a, b))
  checked_values(value, "score", p, a, b)
}

at_pair <- function(p, a, b) sprintf("for the pair (%d, %d) at %d clusters", a, b, ncol(p))

# A failure of the user's function, named; what R itself raised there (a
# time limit, a stack overflow) goes on as it was.
method_failed <- function(arg, e, p, a, b) {
  if (raised_by_r(e)) stop(e)
  fail("`%s` failed %s: %s", arg, at_pair(p, a, b), conditionMessage(e))
}

checked_values <- function(value, arg, p, a, b) {
  n <- nrow(p)
  if (!is.numeric(value)) {
    fail("`%s` returned %s %s; it must return a numeric vector, one value per observation (%d).",
         arg, describe_result(value), at_pair(p, a, b), n)
  }
  if (length(value) != n) {
    fail("`%s` returned %d value%s %s; it must return one per observation, %d.",
         arg, length(value), plural(length(value)), at_pair(p, a, b), n)
  }
  if (!is.double(value)) value <- as.double(value)
  value
}

describe_result <- function(value) {
  if (is.atomic(value) && !is.null(value) && !is.object(value)) {
    return(sprintf("a %s vector of length %d", typeof(value), length(value)))
  }
  describe(value)
}

# The expression the caller wrote, on one short line.
call_text <- function(expr) {
  text <- gsub("\\s+", " ", paste(deparse(expr, width.cutoff = 500L), collapse = " "))
  if (nchar(text) > 60) text <- paste0(substr(text, 1, 57), "...")
  text
}

# How print(), summary(), plots and trees name a hierarchy's method `which`:
# a built-in one by its name, a function by the expression written in the
# call. `quoted` marks which is which: the name in quotes, the expression in
# backticks.
method_label <- function(h, which, quoted = FALSE) {
  value <- h[[which]]
  if (is.character(value)) return(if (quoted) sprintf("\"%s\"", value) else value)
  label <- h$method_labels[which]
  label <- if (is.null(label) || is.na(label)) "a function" else unname(label)
  if (quoted) sprintf("`%s`", label) else label
}

methods_text <- function(h) {
  if (!is.null(h$criterion)) {
    return(sprintf("Gaussian criterion \"%s\"%s", h$criterion,
                   if (identical(h$merged, "data")) ", merged clusters re-estimated from the data" else ""))
  }
  sprintf("weight %s, score %s, %s merge%s", method_label(h, "weight", quoted = TRUE),
          method_label(h, "score", quoted = TRUE), h$merge,
          log_source_text(h))
}

# Where the log-ratio scores read their logs: a fit's own come from its
# parameters, which mclust's z may not (its last E-step came before its
# last M-step).
log_source_text <- function(h) {
  if (!isTRUE(h$log_path)) return("")
  if (isTRUE(h$log_from_fit)) ", log ratios from the log posteriors of the fit's parameters"
  else ", log ratios from the log posteriors"
}
