# The library's own entry points open a random-number scope, which creates
# .Random.seed where there is none. Where kelvra's R code calls them on a
# user's behalf, the user's state is put back as it was: absent stays absent.
keep_rng_state <- function(expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  seed <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    if (had) {
      assign(".Random.seed", seed, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  })
  expr
}
