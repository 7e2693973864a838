# A cohort of four samples' Gaussian parameters around three places, one
# component (a:2, c:2) between two of them, so that some merges are short
# of full support when the samples are drawn again. Each fit has a `z`
# whose rows give the sample's size, for sample_weights = "size".
cohort_fit <- function(means, pro, n) {
  k <- length(pro)
  list(pro = pro, mean = matrix(means, 2), sigma = array(diag(2), c(2, 2, k)),
       z = matrix(rep(pro, each = n), n))
}
boot_cohort <- list(
  a = cohort_fit(c(0, 0, 3, 3, 6, 0), c(0.4, 0.3, 0.3), 20),
  b = cohort_fit(c(0.3, 0, 6.2, 0.4), c(0.6, 0.4), 35),
  c = cohort_fit(c(0, 0.4, 2, 2.5), c(0.5, 0.5), 10),
  d = cohort_fit(c(5, 1, 4, 3.5), c(0.7, 0.3), 50)
)

# Plainly: for each merge of `h`, NA when no leaf of the cluster it forms
# was drawn, else whether the replicate `r` has, at some level, a cluster
# of exactly the copies of those leaves; a copy is known by its name.
copied_reference <- function(h, r) {
  drawn <- sub("#[0-9]+$", "", r$leaves$sample)
  origin <- match(paste0(drawn, ":", r$leaves$component), h$leaves$leaf)
  stopifnot(!anyNA(origin))
  clusters <- unlist(r$levels, recursive = FALSE)
  vapply(kelvra:::formed_clusters(h), function(formed) {
    copies <- which(origin %in% formed)
    if (!length(copies)) return(NA)
    any(vapply(clusters, function(x) setequal(x, copies), NA))
  }, NA)
}

draw_cases <- list(
  all_once = 1:4,
  twice_and_missing = c(1L, 1L, 2L, 4L),
  one_sample = c(3L, 3L, 3L, 3L),
  shuffled = c(4L, 2L, 2L, 1L),
  no_a_or_b = c(4L, 3L, 4L, 3L),
  no_d = c(1L, 2L, 3L, 1L),
  a_twice_late = c(4L, 3L, 1L, 1L)
)

test_that("a replicate keeps the merges a plain reading of its clusters finds", {
  for (rule in list("equal", "size", c(2, 1, 1, 3))) {
    h <- merge_samples(boot_cohort, sample_weights = rule, progress = FALSE)
    for (name in names(draw_cases)) {
      draws <- draw_cases[[name]]
      r <- kelvra:::drawn_hierarchy(h, draws)
      got <- kelvra:::drawn_samples(h, draws)
      info <- paste(name, paste(rule, collapse = ","))
      expect_identical(got$formed, copied_reference(h, r), info = info)
      expect_identical(got$suggested, suggest_k(r), info = info)
    }
    # every sample once, in order: h itself, merge for merge
    same <- kelvra:::drawn_hierarchy(h, 1:4)
    expect_identical(same$merges, h$merges)
    expect_true(all(kelvra:::drawn_samples(h, 1:4)$formed))
  }
  # the fixture must leave some merge unsupported, and some not counted
  h <- merge_samples(boot_cohort, progress = FALSE)
  formed <- vapply(draw_cases, function(d) kelvra:::drawn_samples(h, d)$formed,
                   logical(h$n_components - 1L))
  expect_true(any(!formed, na.rm = TRUE))
  expect_true(anyNA(formed))
})

test_that("a sample drawn twice enters twice, weighted by the cohort's rule", {
  draws <- c(2L, 2L, 4L)
  pro <- unlist(lapply(boot_cohort[draws], `[[`, "pro"), use.names = FALSE)
  k <- lengths(lapply(boot_cohort[draws], `[[`, "pro"))
  n <- vapply(boot_cohort[draws], function(f) nrow(f$z), 0)
  given <- c(a = 2, b = 1, c = 1, d = 3)
  cases <- list(
    list(rule = "equal", each = rep(1 / 3, 3)),
    list(rule = "size", each = n / sum(n)),
    list(rule = given, each = given[draws] / sum(given[draws]))
  )
  for (case in cases) {
    h <- merge_samples(boot_cohort, sample_weights = case$rule, progress = FALSE)
    r <- kelvra:::drawn_hierarchy(h, draws)
    expect_identical(r$leaves$leaf, c("b#1:1", "b#1:2", "b#2:1", "b#2:2", "d#3:1", "d#3:2"))
    expect_equal(r$leaves$weight, pro * rep(unname(case$each), k), tolerance = 1e-15,
                 info = paste(case$rule, collapse = ","))
  }
})

test_that("a merge's support is its share of the replicates that drew one of its samples", {
  h <- merge_samples(boot_cohort, progress = FALSE)
  runs <- lapply(draw_cases, kelvra:::drawn_samples, h = h)
  b <- kelvra:::collect_replicates(unname(runs), h, kelvra:::formed_clusters(h))
  flags <- vapply(runs, `[[`, logical(h$n_components - 1L), "formed")
  share <- apply(flags, 1, function(x) sum(x, na.rm = TRUE) / sum(!is.na(x)))
  expect_identical(b$support$support, share)
  # a merge no replicate counted has no share
  only_d <- lapply(list(c(4L, 4L, 4L, 4L)), kelvra:::drawn_samples, h = h)
  none <- kelvra:::collect_replicates(only_d, h, kelvra:::formed_clusters(h))
  counted <- !is.na(only_d[[1]]$formed)
  expect_true(all(is.nan(none$support$support[!counted])))
  expect_true(all(!is.na(none$support$support[counted])))
})

test_that("bootstrap_hierarchy() over samples is the same for a seed under every plan", {
  skip_if_not_installed("future")
  h <- merge_samples(boot_cohort, progress = FALSE)
  reference <- under_plan(future::sequential,
                          seeded(5, bootstrap_hierarchy(h, B = 16, progress = FALSE)))
  expect_true(any(reference$support$support < 1))
  expect_identical(reference$built, 16L)
  expect_true(all(is.na(reference$agreement)))
  expect_identical(reference$k, reference$suggested)
  expect_false(reference$refit)
  parallel <- under_plan(future::multisession,
                         seeded(5, bootstrap_hierarchy(h, B = 16, progress = FALSE)),
                         workers = 2)
  expect_identical(parallel, reference)
  other <- seeded(6, bootstrap_hierarchy(h, B = 16, progress = FALSE))
  expect_false(identical(other$support, reference$support) &&
                 identical(other$suggested, reference$suggested))
})

test_that("a bootstrap over samples prints its draws, and refuses a refit", {
  h <- merge_samples(boot_cohort, progress = FALSE)
  b <- seeded(2, bootstrap_hierarchy(h, B = 6, progress = FALSE))
  text <- capture.output(print(b))
  expect_true("each a draw of 4 samples with replacement, their fits merged as they are" %in% text)
  expect_false(any(grepl("Agreement", text)))
  expect_identical(summary(b)$samples, 4L)
  expect_identical(summary(seeded(2, bootstrap_hierarchy(merge_hierarchy(faithful_posterior),
                                                         B = 2, progress = FALSE)))$samples, 0L)
  expect_error(bootstrap_hierarchy(h, B = 2, refit = TRUE), "`refit` must be NULL or FALSE")
  expect_identical(seeded(2, bootstrap_hierarchy(h, B = 6, refit = FALSE, progress = FALSE)), b)
})

test_that("the replicates of observations' data merge the drawn samples' data", {
  set.seed(3)
  hard <- function(n, centres) {
    x <- do.call(rbind, lapply(centres, function(m) sweep(matrix(rnorm(2 * n), n), 2, m, "+")))
    gaussian_components(x, rep(seq_along(centres), each = n))
  }
  fits <- list(a = hard(12, list(c(0, 0), c(4, 0))),
               b = hard(9, list(c(0, 0.5), c(4, 1), c(2, 5))),
               c = hard(15, list(c(2, 4.5), c(4.5, 0))))
  h <- merge_samples(fits, sample_weights = "size", merged = "data", progress = FALSE)
  draws <- c(2L, 2L, 3L)
  r <- kelvra:::drawn_hierarchy(h, draws)
  expect_identical(r$data, rbind(fits$b$data, fits$b$data, fits$c$data))
  expect_identical(kelvra:::drawn_samples(h, draws)$formed, copied_reference(h, r))
  b <- seeded(4, bootstrap_hierarchy(h, B = 4, progress = FALSE))
  expect_identical(b$built, 4L)
})
