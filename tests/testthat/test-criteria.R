rows <- list(
  plain = c(0.3, 0.7),
  tie = c(0.5, 0.5),
  with_nan = c(0.2, NaN, 0.8),
  with_na = c(0.2, NA, 0.8),
  zeros = c(0, 0, 1),
  one_and_zero = c(1, 0),
  negative = c(-0.2, 0.5, 0.7),
  infinite = c(Inf, 0.3, 0),
  signed_zeros = c(-0, 0, 0.5),
  single = 0.4
)

test_that("the nine functions equal their definitions bit for bit", {
  for (rn in names(rows)) {
    v <- rows[[rn]]
    for (a in seq_along(v) - 1L) for (b in seq_along(v) - 1L) {
      for (fn in names(ref_functions)) {
        expect_identical(
          call_entry(fn, v, a, b), ref_functions[[fn]](v, a, b),
          info = sprintf("%s on %s, a = %d, b = %d", fn, rn, a, b)
        )
      }
    }
  }
})

test_that("worked values of the definitions hold", {
  v <- c(0.3, 0.7)
  expect_identical(call_entry("lambda_coda", v, 0L, 1L), log(0.7 / 0.3))
  expect_identical(call_entry("lambda_entropy", c(0.5, 0.5), 0L, 1L), log(2))
  expect_identical(call_entry("omega_dich", c(0.2, NaN, 0.8), 2L, 0L), 0)
  # xlog(0) is +0, so an entropy score of two zeros is +0, not -0
  expect_identical(1 / call_entry("lambda_entropy", c(0, -0), 0L, 1L), Inf)
  expect_identical(call_entry("lambda_codaNorm", c(0, 1), 0L, 1L), NaN)
  expect_identical(call_entry("lambda_codaNorm", c(0.4, 0.4), 0L, 1L), 0)
  # the expanded form differs from -(la - lb)^2 in the last bit here
  la <- log(0.3)
  lb <- log(0.7)
  expect_false(identical(call_entry("lambda_codaNorm", v, 0L, 1L), -(la - lb)^2))
})

test_that("rows and indices are converted as R coerces them", {
  cases <- list(
    list(fn = "omega_prop", v = c(1L, 0L), a = 0L, b = 1L, value = 1),
    list(fn = "omega_prop", v = c(TRUE, FALSE), a = 1L, b = 0L, value = 0),
    list(fn = "omega_prop", v = as.raw(c(3, 4)), a = 1L, b = 0L, value = 4),
    list(fn = "omega_prop", v = c(0.1, 0.9), a = 1.9, b = 0L, value = 0.9),
    list(fn = "lambda_prop", v = c(0.1, 0.9), a = 0L, b = -0.5, value = 0.1),
    list(fn = "omega_prop", v = c(0.1, 0.9), a = TRUE, b = FALSE, value = 0.9),
    list(fn = "omega_const", v = c(0.1, 0.9), a = 1L, b = 1L, value = 1)
  )
  for (cs in cases) {
    expect_identical(call_entry(cs$fn, cs$v, cs$a, cs$b), cs$value, info = cs$fn)
  }
})

test_that("bad arguments fail with the conversion's message and classes", {
  cases <- list(
    list(v = c(0.1, 0.9), a = integer(0), b = 0L, msg = "expecting a single value"),
    list(v = c(0.1, 0.9), a = 0:1, b = 0L, msg = "expecting a single value"),
    list(v = c(0.1, 0.9), a = "0", b = 0L, msg = "not compatible with requested type"),
    list(v = c(0.1, 0.9), a = list(0L), b = 0L, msg = "not compatible with requested type"),
    list(v = "0.1", a = 0L, b = 0L, msg = "not compatible with requested type"),
    list(v = list(0.1, 0.9), a = 0L, b = 0L, msg = "not compatible with requested type"),
    list(v = NULL, a = 0L, b = 0L, msg = "not compatible with requested type")
  )
  for (cs in cases) {
    err <- tryCatch(call_entry("omega_prop", cs$v, cs$a, cs$b), error = identity)
    expect_identical(conditionMessage(err), cs$msg)
    expect_identical(class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  }
})

test_that("an index outside the row never reaches the functions", {
  cases <- list(
    list(v = c(0.1, 0.9), a = 2L, b = 0L, msg = "index a = 2 is outside the row of length 2 (valid indices are 0 to 1)"),
    list(v = c(0.1, 0.9), a = 0L, b = -1L, msg = "index b = -1 is outside the row of length 2 (valid indices are 0 to 1)"),
    list(v = c(0.1, 0.9), a = NA, b = 0L, msg = "index a = NA is outside the row of length 2 (valid indices are 0 to 1)"),
    list(v = c(0.1, 0.9), a = NaN, b = 0L, msg = "index a = NA is outside the row of length 2 (valid indices are 0 to 1)"),
    list(v = numeric(0), a = 0L, b = 0L, msg = "index a = 0 is outside the row of length 0 (an empty row has no valid index)")
  )
  for (cs in cases) for (fn in names(ref_functions)) {
    expect_error(call_entry(fn, cs$v, cs$a, cs$b), cs$msg, fixed = TRUE, info = fn)
  }
})

test_that("a call that fails half way leaves no workspace, and the next call is right", {
  # every criterion NaN: the engine has its workspace when the level fails
  no_pair <- matrix(NaN, 4, 3)
  P <- posterior_fixtures()$zeros
  for (mode in c("sum", "product")) for (threads in c(1L, 3L)) {
    info <- paste(mode, threads)
    expect_error(call_entry("engine", no_pair, "cnst", "entr", mode, threads),
                 "no pair of clusters has a comparable criterion at the level of 3 clusters",
                 fixed = TRUE, info = info)
    expect_identical(call_entry("live_workspaces"), 0L, info = info)
    expect_identical(call_entry("engine", P, "cnst", "entr", mode, threads),
                     reference("merges")(P, "cnst", "entr", mode == "product"), info = info)
  }
  expect_error(call_entry("lambda_entropy", "x", 0L, 1L))
  expect_identical(call_entry("lambda_entropy", c(0.3, 0.7), 0L, 1L),
                   ref_functions$lambda_entropy(c(0.3, 0.7), 0L, 1L))
})

test_that("entry points are reachable by name and by registered symbol", {
  expect_identical(.Call("kelvra_omega_prop", c(0.25, 0.75), 0L, 1L, PACKAGE = "kelvra"), 0.25)
  expect_identical(.Call(kelvra:::kelvra_omega_prop, c(0.25, 0.75), 0L, 1L), 0.25)
})
