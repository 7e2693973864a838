# The bootstrap of a hierarchy of several samples: each replicate draws the
# samples with replacement and merges their fits as merge_samples() merged
# h's (see bootstrap_hierarchy()).
bootstrap_samples <- function(h, B, refit, suggest, progress, threads = 1L) {
  if (!is.null(refit) && check_flag(refit, "refit")) {
    fail("`refit` must be NULL or FALSE for a hierarchy of several samples: its replicates draw samples and merge their fits as they are.")
  }
  lean <- lean_samples(h)
  runs <- replicate_lapply(seq_len(B), samples_replicate, h = lean, suggest = suggest,
                           threads = threads, future.seed = TRUE,
                           progress = replicate_progress(progress, B))
  b <- collect_replicates(runs, h, formed_clusters(h))
  # partitions of different leaves are not compared
  b$agreement <- rep(NA_real_, h$n_components)
  b$refit <- FALSE
  b[names(suggest)] <- suggest
  b
}

# What a replicate needs of a hierarchy of samples: its merges, its
# methods and the fits, so that little else is sent to each worker.
lean_samples <- function(h) {
  keep <- c("merges", "criterion", "merged", "n_components", "samples", "sample_weights",
            "weights_rule", "leaves", "fits")
  unclass(h)[keep]
}

# One replicate: S draws of the S samples, by the session's stream for it.
samples_replicate <- function(i, h, suggest, threads, progress, stop_file = NULL) {
  if (!is.null(stop_file) && file.exists(stop_file)) return(list(error = "stopped"))
  on.exit(progress())
  S <- length(h$samples)
  drawn_samples(h, sample.int(S, S, replace = TRUE), suggest, threads)
}

# The replicate of the samples numbered `draws` (1-based, in the order
# drawn): which clusters of `h` it keeps, among the samples drawn (NA for a
# cluster none of whose samples was drawn), and its suggested k; or the
# message of its failure.
drawn_samples <- function(h, draws, suggest = list(), threads = 1L) {
  r <- refit_or_failure(drawn_hierarchy(h, draws, threads), function(e) e)
  if (inherits(r, "error")) return(list(error = conditionMessage(r)))
  list(
    formed = .Call("kelvra_copied_clusters", h$merges$first, h$merges$second, r$merges$first,
                   r$merges$second, h$n_components, drawn_origin(h, draws), PACKAGE = "kelvra"),
    agree = rep(NA, h$n_components),
    suggested = suppressWarnings(suggested_by(r, suggest))
  )
}

# The hierarchy of the samples numbered `draws`, merged as `h` was: a
# sample drawn twice enters twice, under names told apart by the draw
# (`sample#draw`), and the weights follow h's rule.
drawn_hierarchy <- function(h, draws, threads = 1L) {
  fits <- h$fits[draws]
  names(fits) <- paste0(h$samples[draws], "#", seq_along(draws))
  rule <- if (is.null(h$weights_rule)) "numeric" else h$weights_rule
  weights <- if (rule == "numeric") unname(h$sample_weights[draws]) else rule
  suppressWarnings(merge_samples(fits, h$criterion, weights, h$merged, threads = threads,
                                 progress = FALSE))
}

# The leaf of `h` (its number) each leaf of the replicate of `draws` copies.
drawn_origin <- function(h, draws) {
  unlist(lapply(h$samples[draws], function(s) which(h$leaves$sample == s)))
}
