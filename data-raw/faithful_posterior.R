# Makes data/faithful_posterior.rda: the posterior probabilities of a
# seven-component Gaussian mixture fitted by mclust to the Old Faithful
# eruptions (datasets::faithful). Seven components over-fit the two or three
# groups of the data on purpose, so that merging has work to do.
# Run from the package root: Rscript data-raw/faithful_posterior.R
suppressPackageStartupMessages(library(mclust)) # Mclust() looks its helpers up on the search path
fit <- Mclust(datasets::faithful, G = 7, modelNames = "EEI", verbose = FALSE)
faithful_posterior <- fit$z
dimnames(faithful_posterior) <- list(NULL, paste0("c", seq_len(ncol(fit$z))))
stopifnot(
  identical(dim(faithful_posterior), c(272L, 7L)),
  all(abs(rowSums(faithful_posterior) - 1) < 1e-12)
)
save(faithful_posterior, file = "data/faithful_posterior.rda", compress = "xz", version = 2)
cat(sprintf("mclust %s, model %s, G = %d, BIC %.2f\n",
            packageVersion("mclust"), fit$modelName, fit$G, fit$bic))
