#' kelvra: merging the components of finite mixture models
#'
#' The native library behind the package is reached through `.Call`
#' entry points named `kelvra_*`; loading the package loads Rcpp, whose
#' registered routines the library uses at run time.
#'
#' @keywords internal
#' @useDynLib kelvra, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
