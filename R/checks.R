# Argument checks shared by the exported functions. Each stops with a message
# that names the argument and says what must hold; none of them copies data.

weight_methods <- c("cnst", "prop", "dich")
score_methods <- c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")

fail <- function(...) stop(sprintf(...), call. = FALSE)

# A short description of a bad value for an error message, always one line:
# a function, a long vector or a data frame is named, never printed.
describe <- function(value) {
  if (is.null(value)) return("NULL")
  if (is.function(value)) return("a function")
  if (is.environment(value)) return("an environment")
  if (is.data.frame(value)) {
    return(sprintf("a data frame with %d column%s", length(value), plural(length(value))))
  }
  if (is.object(value)) return(sprintf("an object of class \"%s\"", class(value)[[1]]))
  if (is.list(value)) return(sprintf("a list of length %d", length(value)))
  if (!is.atomic(value)) return(sprintf("an object of type \"%s\"", typeof(value)))
  if (length(value) != 1) return(sprintf("a vector of length %d", length(value)))
  if (is.character(value) && !is.na(value)) return(short_string(value))
  format(value)
}

# A string quoted and escaped (a newline shows as \n), cut after 40 characters.
short_string <- function(value) {
  if (nchar(value, allowNA = TRUE) > 40) value <- paste0(substr(value, 1, 37), "...")
  encodeString(value, quote = "\"")
}

quoted <- function(x) paste0("\"", x, "\"", collapse = ", ")

is_whole <- function(value) {
  is.numeric(value) && length(value) == 1 && !is.na(value) &&
    is.finite(value) && value == round(value)
}

# `or_function`, when given, says what a function in place of a name must be.
check_method <- function(value, valid, arg, or_function = NULL) {
  if (!is.null(or_function) && is.function(value)) return(value)
  if (!is.character(value) || length(value) != 1 || !value %in% valid) {
    also <- if (is.null(or_function)) "" else paste(" It may also be", or_function)
    fail("`%s` must be one of %s, not %s.%s", arg, quoted(valid), describe(value), also)
  }
  value
}

weight_function <- "a function(p, a) that returns one weight per observation."
score_function <- "a function(p, a, b) that returns one score per observation."

# Like match.arg(), but exact: "demp" must never stand for "demp.mod".
check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[[1]])
  check_method(value, choices, arg)
}

# The check of a thread count given in R, the `threads` argument or
# options(kelvra.threads): the core's rule, which the Python package and
# KELVRA_NUM_THREADS share. R's integers bound it; the engine caps what it uses.
check_threads <- function(threads) {
  .Call("kelvra_check_threads", count_value(threads), describe(threads), PACKAGE = "kelvra")
}

# A single number as a double, NA for anything else (the core then names it).
count_value <- function(x) {
  if (is.numeric(x) && length(x) == 1 && !is.object(x)) as.double(x) else NA_real_
}

# Plots, trees and merges need two clusters to join.
check_two_components <- function(n, purpose) {
  if (n < 2) fail("`x` must have at least two components to %s; it has %d.", purpose, n)
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    fail("`%s` must be TRUE or FALSE, not %s.", arg, describe(value))
  }
  value
}

check_k <- function(k, n_components) {
  if (!is_whole(k) || k < 1 || k > n_components) {
    fail("`k` must be a whole number between 1 and %d, not %s.", n_components, describe(k))
  }
  as.integer(k)
}

check_hierarchy <- function(h, arg = "h") {
  if (!inherits(h, "kelvra_hierarchy")) {
    fail("`%s` must be a hierarchy made by merge_hierarchy(), not an object of class \"%s\".",
         arg, class(h)[[1]])
  }
  h
}
