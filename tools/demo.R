# The demo: merges the seven components of a Gaussian mixture fitted to the
# Old Faithful eruptions, prints the hierarchy and the suggested number of
# clusters, and writes the tree and criterion plots as PNG files.
# Usage: Rscript tools/demo.R [output directory, default demo-output]
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1]] else "demo-output"

suppressPackageStartupMessages(library(kelvra))

h <- merge_hierarchy(faithful_posterior, weight = "cnst", score = "entr")
# the merges, the suggested number of clusters and the clusters there
print(summary(h))

dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
draw <- function(file, type) {
  path <- file.path(out_dir, file)
  grDevices::png(path, width = 800, height = 560, res = 96)
  plot(h, type = type)
  grDevices::dev.off()
  cat("wrote ", path, "\n", sep = "")
}
cat("\n")
draw("merge-tree.png", "tree")
draw("merge-criterion.png", "criterion")
