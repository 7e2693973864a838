#' kelvra: merging the components of finite mixture models
#'
#' The native library behind the package is reached through `.Call`
#' entry points named `kelvra_*`; loading the package loads Rcpp, whose
#' registered routines the library uses at run time, and cli, whose C
#' progress bar long runs show.
#'
#' @keywords internal
#' @useDynLib kelvra, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom cli cli_progress_bar
"_PACKAGE"
