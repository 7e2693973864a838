#' The number of threads kelvra uses
#'
#' [merge_hierarchy()] and [criterion_matrix()] spread their work over
#' `threads = kelvra_threads()` threads unless told otherwise. The count
#' follows the convention of data.table: half the logical processors, at
#' least 1. `options(kelvra.threads = n)` sets it for the session and the
#' environment variable `KELVRA_NUM_THREADS` for the process (the option
#' wins). Either way `OMP_THREAD_LIMIT` caps it, and so does R CMD check,
#' which asks for at most 2 (`_R_CHECK_LIMIT_CORES_`). Results are the same
#' for every count.
#'
#' @param verbose whether to say, as a message, where the count comes from.
#' @return The number of threads, an integer.
#' @examples
#' kelvra_threads()
#' kelvra_threads(verbose = TRUE)
#' @export
kelvra_threads <- function(verbose = FALSE) {
  verbose <- check_flag(verbose, "verbose")
  wanted <- threads_wanted()
  caps <- thread_caps()
  n <- min(c(wanted$n, vapply(caps, `[[`, 0L, "n")))
  if (verbose) {
    why <- c(wanted$why, vapply(caps, function(cap) {
      sprintf("%s caps it at %d", cap$why, cap$n)
    }, ""))
    message(sprintf("kelvra uses %d thread%s: %s.", n, plural(n),
                    paste(why, collapse = "; ")))
  }
  n
}

# The count asked for, and where it comes from.
threads_wanted <- function() {
  option <- getOption("kelvra.threads")
  if (!is.null(option)) {
    return(list(n = check_threads(option), why = "set by options(kelvra.threads)"))
  }
  env <- Sys.getenv("KELVRA_NUM_THREADS")
  if (nzchar(env)) {
    n <- check_threads(env_number(env), "KELVRA_NUM_THREADS", short_string(env))
    return(list(n = n, why = "set by KELVRA_NUM_THREADS"))
  }
  cores <- parallel::detectCores(logical = TRUE)
  if (is.na(cores)) cores <- 1L
  list(n = max(1L, as.integer(cores %/% 2)),
       why = sprintf("half of the %d logical processor%s", cores, plural(cores)))
}

# An environment variable's text as a number, NA when it is not one.
env_number <- function(text) suppressWarnings(as.numeric(text))

# Limits that hold whatever was asked for: each list(n, why).
thread_caps <- function() {
  caps <- list()
  limit <- env_number(Sys.getenv("OMP_THREAD_LIMIT"))
  # the OpenMP runtime ignores a value that is not a positive whole number
  if (is_whole(limit) && limit >= 1) {
    caps$omp <- list(n = as.integer(min(limit, .Machine$integer.max)), why = "OMP_THREAD_LIMIT")
  }
  # R's own rule (parallel:::.check_ncores): any value but "false"
  check <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  if (nzchar(check) && check != "false") {
    caps$check <- list(n = 2L, why = "R CMD check (_R_CHECK_LIMIT_CORES_)")
  }
  caps
}
