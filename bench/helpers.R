# What several benches share. Sourced from the repository's root.

# A comma-separated list of numbers from the environment, or `default`.
env_numbers <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(strsplit(v, ",")[[1]]) else default
}

# K Gaussians in d dimensions with random means in a box of side `side`
# and random full covariances, so that some pairs overlap (one mode) and
# others do not.
make_mixture <- function(k, d, seed, side = 4 * d^0.5) {
  set.seed(seed)
  sigma <- array(0, c(d, d, k))
  for (j in seq_len(k)) {
    a <- matrix(rnorm(d * d), d)
    sigma[, , j] <- crossprod(a) / d + diag(0.2, d)
  }
  list(pro = prop.table(runif(k, 0.5, 1.5)), mean = matrix(runif(d * k, 0, side), d),
       sigma = sigma)
}
