test_that("method names must be among the valid ones, exactly", {
  x <- overlap_posterior
  weights <- "\"cnst\", \"prop\", \"dich\""
  scores <- "\"entr\", \"demp\", \"demp.mod\", \"coda\", \"coda.norm\", \"prop\""
  cases <- list(
    list(weight = "const", score = "entr", msg = sprintf("`weight` must be one of %s, not \"const\".", weights)),
    list(weight = "entr", score = "prop", msg = sprintf("`weight` must be one of %s, not \"entr\".", weights)),
    list(weight = "cnst", score = "dem", msg = sprintf("`score` must be one of %s, not \"dem\".", scores)),
    list(weight = "cnst", score = "coda.n", msg = sprintf("`score` must be one of %s, not \"coda.n\".", scores)),
    list(weight = c("cnst", "prop"), score = "entr", msg = "`weight` must be one of \"cnst\", \"prop\", \"dich\", not a vector of length 2."),
    list(weight = NA_character_, score = "entr", msg = "not NA."),
    list(weight = 1, score = "entr", msg = "`weight` must be one of \"cnst\", \"prop\", \"dich\", not 1."),
    list(weight = "cnst", score = NULL, msg = sprintf("`score` must be one of %s, not NULL.", scores))
  )
  for (cs in cases) {
    expect_error(merge_hierarchy(x, cs$weight, cs$score), cs$msg, fixed = TRUE)
    expect_error(criterion_matrix(x, cs$weight, cs$score), cs$msg, fixed = TRUE)
  }
  expect_error(merge_hierarchy(x, merge = "sums"),
               "`merge` must be one of \"sum\", \"product\", not \"sums\".", fixed = TRUE)
  expect_error(merge_hierarchy(x, merge = c("product", "sum")),
               "`merge` must be one of \"sum\", \"product\", not a vector of length 2.", fixed = TRUE)
})

test_that("threads must be a whole number between 1 and the largest integer", {
  x <- overlap_posterior
  most <- .Machine$integer.max
  must <- sprintf("`threads` must be a whole number between 1 and %d, not", most)
  cases <- list(
    list(bad = 0, shown = "0"), list(bad = -1, shown = "-1"), list(bad = 1.5, shown = "1.5"),
    list(bad = NA, shown = "NA"), list(bad = "2", shown = "\"2\""),
    list(bad = c(1, 2), shown = "a vector of length 2"), list(bad = Inf, shown = "Inf"),
    # too large for an integer: once NA on its way to the engine
    list(bad = 1e10, shown = "1e+10"), list(bad = most + 1, shown = "2147483648")
  )
  for (cs in cases) {
    msg <- paste0(must, " ", cs$shown, ".")
    expect_error(merge_hierarchy(x, threads = cs$bad), msg, fixed = TRUE, info = cs$shown)
    expect_error(criterion_matrix(x, threads = cs$bad), msg, fixed = TRUE, info = cs$shown)
  }
  expect_identical(merge_hierarchy(x, threads = most)$merges, merge_hierarchy(x, threads = 1)$merges)
  old <- options(kelvra.threads = 0)
  on.exit(options(old))
  expect_error(merge_hierarchy(x), paste(must, "0."), fixed = TRUE)
})

test_that("k must be a level of the hierarchy and h a hierarchy", {
  h <- merge_hierarchy(faithful_posterior)
  level_functions <- list(cut_hierarchy = cut_hierarchy, merged_posterior = merged_posterior,
                          classify = classify)
  cases <- list(
    list(k = 0, msg = "`k` must be a whole number between 1 and 7, not 0."),
    list(k = 8, msg = "`k` must be a whole number between 1 and 7, not 8."),
    list(k = 2.5, msg = "`k` must be a whole number between 1 and 7, not 2.5."),
    list(k = NA, msg = "`k` must be a whole number between 1 and 7, not NA."),
    list(k = "3", msg = "`k` must be a whole number between 1 and 7, not \"3\"."),
    list(k = 2:3, msg = "`k` must be a whole number between 1 and 7, not a vector of length 2.")
  )
  for (f in names(level_functions)) {
    for (cs in cases) expect_error(level_functions[[f]](h, cs$k), cs$msg, fixed = TRUE, info = f)
    expect_error(level_functions[[f]](faithful_posterior, 2),
                 "`h` must be a hierarchy made by merge_hierarchy(), not an object of class \"matrix\".",
                 fixed = TRUE, info = f)
  }
  expect_error(suggest_k(list()), "`h` must be a hierarchy made by merge_hierarchy()", fixed = TRUE)
  expect_identical(cut_hierarchy(h, 3L), cut_hierarchy(h, 3))
})
