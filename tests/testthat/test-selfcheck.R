test_that("this build passes the quick and the full self-check", {
  quick <- kelvra_selfcheck()
  expect_s3_class(quick, "kelvra_selfcheck")
  expect_true(quick$ok)
  expect_false(quick$full)
  expect_true(all(quick$checks$differing == 0))
  expect_true(any(grepl("arithmetic probe", quick$checks$check)))

  full <- kelvra_selfcheck(full = TRUE)
  expect_true(full$ok)
  expect_identical(full$checks[seq_len(nrow(quick$checks)), ], quick$checks)
  # every weighting and score pair, as a matrix and as two hierarchies
  for (m in seq_len(nrow(method_pairs))) {
    pair <- paste0(method_pairs$weight[m], "/", method_pairs$score[m])
    expected <- c(paste0("criterion matrix ", pair, c(" (plain)", " (special)")),
                  paste0("hierarchy ", pair, c(", merging by sum", ", merging by product")))
    expect_true(all(expected %in% full$checks$check), info = pair)
  }
  expect_gt(sum(full$checks$values), 10 * sum(quick$checks$values))
})

test_that("the quick check's criteria are the plain reference's", {
  # the engine against the same reference: test-entry-points.R
  expect_identical(kelvra:::quick_criteria(kelvra:::quick_matrix),
                   c(ref_matrix(kelvra:::quick_matrix, "cnst", "entr")))
})

test_that("values differ by bits: signed zeros count, NaN matches NaN", {
  cases <- list(
    list(x = c(0, 1), y = c(0, 1), differ = 0L),
    list(x = 0, y = -0, differ = 1L),
    list(x = c(NaN, Inf), y = c(NaN, Inf), differ = 0L),
    list(x = NaN, y = -Inf, differ = 1L),
    list(x = 1, y = NaN, differ = 1L),
    list(x = 0.1 + 0.2, y = 0.3, differ = 1L),
    list(x = 1:2, y = 1, differ = 2L)
  )
  for (cs in cases) {
    expect_identical(kelvra:::differing(cs$x, cs$y), cs$differ, info = deparse(cs$x))
  }
})

test_that("a refusal names the build setting to remove", {
  layout <- kelvra:::quick_layout
  bad <- cbind(layout[c("check", "values")], differing = 0, suspect = layout$suspect)
  reciprocal <- grep("quotients", bad$check)
  kernel <- grep("criterion matrix", bad$check)
  bad$differing[c(reciprocal, kernel)] <- 1
  msg <- kelvra:::refusal(bad[bad$differing > 0, ])
  expect_match(msg, "Remove -freciprocal-math from CXX17FLAGS", fixed = TRUE)
  expect_match(msg, "criterion matrix cnst/entr", fixed = TRUE)
  # a kernel alone names every value-changing flag
  msg <- kelvra:::refusal(bad[kernel, ])
  expect_match(msg, "-fassociative-math, -freciprocal-math, -fno-signed-zeros", fixed = TRUE)

  out <- structure(list(checks = bad, full = FALSE, ok = FALSE), class = "kelvra_selfcheck")
  printed <- capture.output(print(out))
  expect_match(printed[[2]], "2 values differ")
  expect_match(printed[[length(printed)]], "remove -freciprocal-math from CXX17FLAGS")
  expect_match(capture.output(print(kelvra_selfcheck()))[[2]], "identical, bit for bit")
})

test_that("the self-check at load time is the quick check, and cheap", {
  expect_null(kelvra:::.onLoad("", "kelvra"))
  # cheap by what it computes, not by a clock: the quick values alone, a
  # small share of the full check's, and neither check's table of results
  ns <- asNamespace("kelvra")
  seen <- new.env()
  seen$called <- character()
  for (f in c("quick_values", "quick_checks", "full_checks")) {
    suppressMessages(trace(f, bquote(assign("called", c(.(seen)$called, .(f)), envir = .(seen))),
                           where = ns, print = FALSE))
  }
  on.exit(for (f in c("quick_values", "quick_checks", "full_checks")) {
    suppressMessages(untrace(f, where = ns))
  })
  expect_null(kelvra:::.onLoad("", "kelvra"))
  expect_identical(seen$called, "quick_values")
  computed <- length(kelvra:::quick_values()$got)
  expect_lt(10 * computed, sum(kelvra_selfcheck(full = TRUE)$checks$values))
})

test_that("`full` must be one logical value", {
  for (bad in list("yes", NA, c(TRUE, FALSE), NULL)) {
    expect_error(kelvra_selfcheck(bad), "`full` must be TRUE or FALSE, not", fixed = TRUE)
  }
})
