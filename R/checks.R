# Argument checks shared by the exported functions. Each stops with a message
# that names the argument and says what must hold; none of them copies data.

weight_methods <- c("cnst", "prop", "dich")
score_methods <- c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")

fail <- function(...) stop(sprintf(...), call. = FALSE)

# A short description of a bad value for an error message.
describe <- function(value) {
  if (is.null(value)) return("NULL")
  if (length(value) != 1) {
    return(sprintf("a %s of length %d", if (is.list(value)) "list" else "vector", length(value)))
  }
  if (is.character(value) && !is.na(value)) return(sprintf("\"%s\"", value))
  format(value)
}

quoted <- function(x) paste0("\"", x, "\"", collapse = ", ")

is_whole <- function(value) {
  is.numeric(value) && length(value) == 1 && !is.na(value) &&
    is.finite(value) && value == round(value)
}

check_method <- function(value, valid, arg) {
  if (!is.character(value) || length(value) != 1 || !value %in% valid) {
    fail("`%s` must be one of %s, not %s.", arg, quoted(valid), describe(value))
  }
  value
}

# Like match.arg(), but exact: "demp" must never stand for "demp.mod".
check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[[1]])
  check_method(value, choices, arg)
}

check_threads <- function(threads) {
  if (!is_whole(threads) || threads < 1) {
    fail("`threads` must be a whole number of at least 1, not %s.", describe(threads))
  }
  as.integer(threads)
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
