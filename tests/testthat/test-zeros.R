# Nine-component mclust fits to two of mclust's data sets, whose posteriors
# hold exact zeros (thyroid: 9.4% of the cells) and subnormal values.
real_fits <- function() {
  skip_if_not_installed("mclust")
  skip_if(under_valgrind(), "fitting mixtures under valgrind exercises no native code of kelvra")
  if (is.null(fit_cache$real)) {
    suppressPackageStartupMessages(library(mclust))
    data("thyroid", "diabetes", package = "mclust", envir = environment())
    fit_cache$real <- list(
      thyroid = mclust::Mclust(thyroid[, -1], G = 9, verbose = FALSE),
      diabetes = mclust::Mclust(diabetes[, -1], G = 9, verbose = FALSE)
    )
  }
  fit_cache$real
}

all_criteria <- expand.grid(weight = weight_methods, score = score_methods,
                            stringsAsFactors = FALSE)

# the other files' fixtures hold zeros on purpose and turn the warning off
options(kelvra.warn_zeros = TRUE)

test_that("replace_zeros() keeps row sums and the ratios of the values it keeps", {
  tiny <- 1e-310                                   # subnormal: replaced as a zero
  cases <- list(
    list(x = rbind(c(0.7, 0.3, 0), c(0.5, 0.25, 0.25)), delta = 1e-6),
    list(x = rbind(c(0, 0, 1), c(0.2, 0, 0.8), c(1, 0, 0)), delta = 1e-3),
    list(x = rbind(c(0.4, tiny, 0.6, 0)), delta = 1e-9),
    list(x = rbind(c(0.2, 0, 0.6)), delta = 0.1)     # a row short of 1 keeps its own sum
  )
  for (cs in cases) {
    info <- paste(cs$x, collapse = " ")
    q <- suppressWarnings(replace_zeros(cs$x, cs$delta))
    replaced <- cs$x < .Machine$double.xmin
    expect_identical(q[replaced], rep(cs$delta, sum(replaced)), info = info)
    expect_equal(rowSums(q), rowSums(ifelse(replaced, 0, cs$x)), tolerance = 1e-15, info = info)
    for (i in seq_len(nrow(q))) {
      kept <- !replaced[i, ]
      expect_equal(q[i, kept] / q[i, kept][[1]], cs$x[i, kept] / cs$x[i, kept][[1]],
                   tolerance = 1e-15, info = info)
    }
    untouched <- rowSums(replaced) == 0
    expect_identical(q[untouched, ], cs$x[untouched, ], info = info)
  }
})

test_that("the default delta stays below every value kept, and a normal double", {
  p <- rbind(c(0.5, 0.5 - 3e-200, 3e-200, 0), c(1, 0, 0, 0))
  q <- replace_zeros(p)
  expect_identical(q[p == 0], rep(0.65 * 3e-200, 4))
  sub <- rbind(c(1 - 3e-308, 3e-308, 1e-312, 0))  # 0.65 * 3e-308 is subnormal
  expect_identical(replace_zeros(sub)[1, 3:4], rep(.Machine$double.xmin, 2))
  expect_identical(replace_zeros(faithful_posterior), faithful_posterior)
})

test_that("the default delta moves no kept value by more than a millionth of itself", {
  cases <- list(
    coarse = rbind(c(1, 0, 0), c(0.6, 0.4, 0)),                 # 0.65 * 0.4 would take half of row 1
    many_zeros = rbind(c(0.9, 0, 0, 0, 0.1), c(0.2, 0.3, 0.5, 0, 0)),
    fine = rbind(c(0.5, 0.5 - 3e-200, 3e-200, 0), c(1, 0, 0, 0)) # 0.65 times the smallest value
  )
  for (name in names(cases)) {
    p <- cases[[name]]
    q <- replace_zeros(p)
    kept <- p > 0
    expect_lte(max(abs(q[kept] / p[kept] - 1)), 1e-6 * (1 + 1e-9), label = name)
    expect_true(all(q[!kept] == q[!kept][[1]]), info = name)
    expect_lt(q[!kept][[1]], min(p[kept]), label = name)
  }
  expect_identical(replace_zeros(cases$coarse)[, 3], c(5e-7, 5e-7))
  expect_identical(replace_zeros(cases$fine)[cases$fine == 0], rep(0.65 * 3e-200, 4))
})

test_that("replace_zeros() sums each row in row order, as a plain loop does", {
  # a row whose sum in long double (as rowSums() forms it) is another double
  x <- c(0.54756458822449339, 0.21743485789087841, 0.23500055388462818)
  p <- rbind(c(x, 0), c(0, rev(x)))
  s <- c((x[[1]] + x[[2]]) + x[[3]], (x[[3]] + x[[2]]) + x[[1]])
  q <- replace_zeros(p, 1e-3)
  expect_identical(q[1, 1:3], x * (1 - 1e-3 / s[[1]]))
  expect_identical(q[2, 2:4], rev(x) * (1 - 1e-3 / s[[2]]))
})

test_that("a row of zeros only is an error that names it, whatever delta", {
  p <- rbind(c(1, 0, 0), c(0.6, 0.4, 0), c(0, 5e-324, 0))
  msg <- "Row 3 of the posterior matrix is all zeros: a row must have a positive value"
  for (delta in list(NULL, 1e-3)) {
    expect_error(suppressWarnings(replace_zeros(p, delta)), msg, fixed = TRUE)
  }
})

test_that("replace_zeros() takes what merge_hierarchy() takes", {
  p <- rbind(c(a = 0.7, b = 0.3, c = 0), c(0.5, 0.25, 0.25))
  expect_identical(replace_zeros(as.data.frame(p), 1e-4), replace_zeros(p, 1e-4))
  fit <- real_fits()$diabetes
  expect_identical(replace_zeros(fit), replace_zeros(fit$z))
})

test_that("replace_zeros() says what delta must be", {
  p <- rbind(c(0.7, 0.3, 0), c(1, 0, 0))
  cases <- list(
    list(delta = -1, msg = "`delta` must be a single positive number, not -1."),
    list(delta = c(1e-3, 1e-4), msg = "`delta` must be a single positive number, not a vector of length 2."),
    list(delta = "small", msg = "`delta` must be a single positive number, not \"small\"."),
    list(delta = 0.6, msg = "row 2 has 2 zeros and other values summing to 1, so `delta` must be less than 0.5, not 0.6.")
  )
  for (cs in cases) expect_error(replace_zeros(p, cs$delta), cs$msg, fixed = TRUE)
  expect_error(suppressWarnings(replace_zeros(matrix(0, 2, 2))),
               "`x` must have a positive value for the default `delta`.",
               fixed = TRUE)
})

test_that("the log-ratio scores warn of zeros before the run, and failures name the remedy", {
  for (score in c("coda", "coda.norm")) {
    expect_warning(merge_hierarchy(no_last_pair, "cnst", score),
                   sprintf("`x` has 1 exact zero (17%% of its cells); with score \"%s\"", score),
                   fixed = TRUE)
    expect_warning(criterion_matrix(no_last_pair, "cnst", score), "replace_zeros(x)", fixed = TRUE)
  }
  for (score in c("entr", "prop", "demp")) {
    expect_no_warning(merge_hierarchy(no_last_pair, "cnst", score))
  }
  stuck <- rbind(c(0.5, 0.5, 0, 0), c(0, 0, 0.5, 0.5))
  e <- tryCatch(suppressWarnings(merge_hierarchy(stuck, "cnst", "coda.norm")), error = identity)
  expect_match(conditionMessage(e), "no merge can follow. The posterior has 4 exact zeros, whose log ratios are infinite; replace_zeros() replaces them.",
               fixed = TRUE)
})

test_that("the warning and the remedy count subnormal values beside the zeros", {
  tiny <- 5e-324
  cases <- list(
    list(x = rbind(c(0.6, 0, 0.4), c(0.1, 0.8, 0.1)), text = "1 exact zero (17%"),
    list(x = rbind(c(0.6, tiny, 0.4), c(0.1, 0.8 - tiny, 0.1 + tiny)), text = "1 subnormal value (17%"),
    list(x = rbind(c(0.6, tiny, 0.4), c(0, 0.9, 0.1), c(0, 1 - tiny, tiny)),
         text = "2 exact zeros and 2 subnormal values (44%")
  )
  for (cs in cases) for (run in list(merge_hierarchy, criterion_matrix)) {
    expect_warning(run(cs$x, "cnst", "coda"),
                   paste0("`x` has ", cs$text, " of its cells); with score \"coda\" each makes"),
                   fixed = TRUE)
  }
  stuck <- rbind(c(0.5, 0.5, tiny, 0), c(tiny, 0, 0.5, 0.5))
  e <- tryCatch(suppressWarnings(merge_hierarchy(stuck, "cnst", "coda.norm")), error = identity)
  expect_match(conditionMessage(e),
               "The posterior has 2 exact zeros and 2 subnormal values, whose log ratios are infinite",
               fixed = TRUE)
})

test_that("every criterion has finite merges on real fits once their zeros are replaced", {
  fits <- real_fits()
  for (name in names(fits)) {
    fit <- fits[[name]]
    fixed <- replace_zeros(fit)
    for (i in seq_len(nrow(all_criteria))) {
      w <- all_criteria$weight[[i]]
      s <- all_criteria$score[[i]]
      info <- paste(name, w, s)
      log_ratio <- s %in% c("coda", "coda.norm")
      # as given: the log-ratio scores warn, then build or fail naming the remedy
      raw <- tryCatch(withCallingHandlers(
        merge_hierarchy(fit, w, s),
        warning = function(cnd) {
          expect_true(log_ratio, info = info)
          expect_match(conditionMessage(cnd), "exact zeros", info = info)
          invokeRestart("muffleWarning")
        }), error = identity)
      if (inherits(raw, "error")) {
        expect_true(log_ratio, info = info)
        expect_match(conditionMessage(raw), "replace_zeros()", fixed = TRUE, info = info)
      } else if (!all(is.finite(raw$merges$criterion))) {
        expect_true(log_ratio, info = info)
        expect_warning(suggest_k(raw), "replace_zeros()", fixed = TRUE, info = info)
      }
      h <- merge_hierarchy(fixed, w, s)
      expect_true(all(is.finite(h$merges$criterion)), info = info)
      expect_true(suggest_k(h) %in% 2:8, info = info)
    }
  }
})

options(kelvra.warn_zeros = FALSE)
