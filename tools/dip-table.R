# Writes diptest's table of quantiles of Hartigan's dip under the uniform
# (the one dip.test() interpolates) for the Python package, which has no R
# to read it from.
#   Rscript tools/dip-table.R [python/kelvra/data/dip_quantiles.csv]
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1]] else "python/kelvra/data/dip_quantiles.csv"
q <- readRDS(system.file("extraData", "qDiptab.rds", package = "diptest", mustWork = TRUE))
lines <- c(
  sprintf("# Quantiles of Hartigan's dip of n uniform observations, from the diptest R package %s", packageVersion("diptest")),
  "# (its table qDiptab; GPL >= 2, as kelvra). One row per n, one column per probability;",
  "# the labels are diptest's own, the values written to round-trip exactly. Made by tools/dip-table.R.",
  paste(c("n", dimnames(q)$Pr), collapse = ","),
  apply(cbind(dimnames(q)$n, matrix(sprintf("%.17g", q), nrow(q))), 1, paste, collapse = ",")
)
writeLines(lines, out)
