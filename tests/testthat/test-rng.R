# kelvra draws no random numbers outside bootstrap_hierarchy(): loading it and
# calling its R interface leave .Random.seed as they found it.

rng_state <- function() {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
  } else {
    "absent"
  }
}

test_that("library(kelvra) leaves the random-number state as it was", {
  skip_on_cran()
  skip_if_not_installed("callr")
  seen <- callr::r(function(seeded) {
    if (seeded) set.seed(5)
    before <- if (exists(".Random.seed", envir = globalenv())) .Random.seed else "absent"
    library(kelvra)
    after <- if (exists(".Random.seed", envir = globalenv())) .Random.seed else "absent"
    list(before = before, after = after)
  }, args = list(seeded = FALSE))
  expect_identical(seen$after, "absent")
  seen <- callr::r(function() {
    set.seed(5)
    before <- .Random.seed
    library(kelvra)
    list(before = before, after = .Random.seed)
  })
  expect_identical(seen$after, seen$before)
})

test_that("the R interface leaves the random-number state as it was", {
  h <- merge_hierarchy(faithful_posterior, "dich", "demp", progress = FALSE)
  ratio <- function(p, a, b) p[, b] / (p[, a] + p[, b])
  calls <- list(
    merge_hierarchy = function() merge_hierarchy(faithful_posterior, "prop", "coda", progress = FALSE),
    custom_score = function() merge_hierarchy(faithful_posterior, "prop", ratio, progress = FALSE),
    criterion_matrix = function() criterion_matrix(faithful_posterior, progress = FALSE),
    predict = function() predict(h, posterior = faithful_posterior[1:9, ], k = 2),
    classify = function() classify(h, 2),
    merge_columns = function() merge_columns(faithful_posterior, 1, 2),
    selfcheck = function() kelvra_selfcheck()
  )
  saved <- rng_state()
  on.exit(if (identical(saved, "absent")) {
    if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
  } else {
    assign(".Random.seed", saved, envir = globalenv())
  })
  for (name in names(calls)) {
    if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
    calls[[name]]()
    expect_identical(rng_state(), "absent", info = name)
    set.seed(11)
    state <- .Random.seed
    calls[[name]]()
    expect_identical(rng_state(), state, info = name)
  }
})
