#' Posterior probabilities of a seven-component mixture for Old Faithful
#'
#' The posterior probabilities of a Gaussian mixture with seven components
#' fitted to the 272 eruptions of the Old Faithful geyser in
#' [datasets::faithful] (eruption time and waiting time). The data hold two
#' or three groups; seven components over-fit them on purpose, so that
#' merging the components back into clusters is worth doing.
#'
#' @format A numeric matrix with 272 rows, the eruptions in the order of
#'   [datasets::faithful], and 7 columns `c1` to `c7`, the components. Each
#'   row sums to 1.
#' @source Fitted with `mclust::Mclust(faithful, G = 7, modelNames = "EEI")`
#'   (mclust 6.0.0; the model with the best BIC for seven components); the
#'   matrix is the fit's `$z` with the columns named. The script
#'   `data-raw/faithful_posterior.R` of the package sources makes it.
#' @examples
#' dim(faithful_posterior)
#' h <- merge_hierarchy(faithful_posterior)
#' plot(faithful, col = classify(h, suggest_k(h)), pch = 19)
#' @docType data
#' @keywords datasets
#' @name faithful_posterior
#' @usage faithful_posterior
NULL
