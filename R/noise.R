# A noise component, as mclust fits one (`Mclust(x, initialization =
# list(noise = ))`: a uniform density over the data's hull, its column last in
# `z` and its proportion last in `pro`), is no cluster: it is never merged,
# and the observations it claims are classified 0 at every level, as
# mclust's own classification has them.

# Whether `x` is an Mclust fit with a noise component.
has_noise <- function(x) {
  inherits(x, "Mclust") && is.numeric(x$G) && is.matrix(x$z) && ncol(x$z) > x$G
}

noise_message <- function() {
  message("The noise component of `x` is kept apart: it is not merged, and the observations it claims are classified 0.")
}

# The checked posterior of `x` split into the components' columns (`p`) and
# the noise column (`noise`, NULL without one). The whole posterior is
# checked, so its rows must sum to 1; those of `p` then need not.
split_noise <- function(x, threads = kelvra_threads(), arg = "x") {
  if (!has_noise(x)) return(list(p = as_posterior(x, arg, threads = threads), noise = NULL))
  noise_message()
  z <- as_posterior(x$z, arg, threads = threads)
  list(p = z[, seq_len(x$G), drop = FALSE], noise = z[, ncol(z)])
}

# Classes `cl` (one per row of the components' posterior `p`) with 0 where
# the noise probability exceeds every component's, mclust's map(): the
# first of equal ones is a component.
classify_noise <- function(cl, p, noise) {
  if (is.null(noise)) return(cl)
  top <- p[cbind(seq_len(nrow(p)), max.col(p, "first"))]
  cl[noise > top] <- 0L
  cl
}
