#' The number of threads kelvra uses
#'
#' [merge_hierarchy()] and [criterion_matrix()] spread their work over
#' `threads = kelvra_threads()` threads unless told otherwise. The count
#' follows the convention of data.table: half the logical processors, at
#' least 1, and no more than `OMP_NUM_THREADS` (its first number) asks of
#' OpenMP, so that a process started with `OMP_NUM_THREADS=1` (as joblib's
#' and many schedulers' workers are) stays on one thread.
#'
#' kelvra's own setting wins over `OMP_NUM_THREADS`:
#' `options(kelvra.threads = n)` sets the count for the session and the
#' environment variable `KELVRA_NUM_THREADS` for the process (the option
#' wins over the variable). `OMP_THREAD_LIMIT` caps every count, set or not,
#' since the OpenMP runtime enforces it whatever is asked, and so does
#' R CMD check, which asks for at most 2 (`_R_CHECK_LIMIT_CORES_`).
#'
#' A process forked after kelvra was loaded (by [parallel::mclapply()] or
#' multicore futures) runs on one thread, whatever count it asks for:
#' OpenMP's threads do not survive a fork. Results are the same for every
#' count. The Python package follows the same rule.
#'
#' @param verbose whether to say, as a message, where the count comes from.
#' @return The number of threads, an integer.
#' @examples
#' kelvra_threads()
#' kelvra_threads(verbose = TRUE)
#' @export
kelvra_threads <- function(verbose = FALSE) {
  verbose <- check_flag(verbose, "verbose")
  count <- default_threads()
  if (verbose) message(count[[2]])
  count[[1]]
}

# list(count, message), by the core's rule: R adds its option, its count of
# processors and R CMD check's limit.
default_threads <- function() {
  option <- getOption("kelvra.threads")
  cores <- processor_count()
  # R's own rule (parallel:::.check_ncores): any value but "false"
  check <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  limited <- nzchar(check) && check != "false"
  .Call("kelvra_default_threads", if (!is.null(option)) count_value(option),
        describe(option), if (is.na(cores)) 1L else as.integer(cores),
        if (limited) 2L else integer(),
        if (limited) "R CMD check (_R_CHECK_LIMIT_CORES_)" else character(),
        PACKAGE = "kelvra")
}

# The count of logical processors, read once a session: on Linux
# parallel::detectCores() starts a shell, a few milliseconds that every call
# with the default thread count would otherwise pay.
processor_count <- function() {
  if (is.null(processors$count)) processors$count <- parallel::detectCores(logical = TRUE)
  processors$count
}
processors <- new.env(parent = emptyenv())
