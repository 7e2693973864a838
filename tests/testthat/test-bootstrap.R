# Two groups that share no observation, each split into two overlapping
# components (1 and 2, 3 and 4): every resample joins within the groups
# first, so k = 2 is the groups in every replicate.
separated_groups <- local({
  set.seed(41)
  u <- runif(30, 0.3, 0.7)
  p <- matrix(0, 30, 4, dimnames = list(NULL, c("a1", "a2", "b1", "b2")))
  p[1:15, 1:2] <- cbind(u[1:15], 1 - u[1:15])
  p[16:30, 3:4] <- cbind(u[16:30], 1 - u[16:30])
  p
})

# Under "prop"/"prop" with product merges a criterion is NaN only for a
# column that is all zero. C and D are nonzero in row 10 alone: a resample
# without it joins A and B (the first of equal criteria), whose product is
# all zero, and is left with three all-zero columns at three clusters.
rare_row <- rbind(
  matrix(c(1, 0, 0, 0), 5, 4, byrow = TRUE),
  matrix(c(0, 1, 0, 0), 4, 4, byrow = TRUE),
  c(0, 0, 0.5, 0.5)
)
colnames(rare_row) <- c("A", "B", "C", "D")
rare_row_hierarchy <- function() merge_hierarchy(rare_row, "prop", "prop", "product")

test_that("the result is the same under every plan, worker count and thread count", {
  skip_if_not_installed("future")
  h <- merge_hierarchy(hierarchy_fixtures$random_6)
  reference <- under_plan(future::sequential, seeded(7, bootstrap_hierarchy(h, B = 24)))
  # the fixture must leave merges short of full support for this to test anything
  expect_true(any(reference$support$support < 1))
  expect_true(any(reference$agreement < 1))
  expect_true(length(unique(reference$suggested)) > 1)
  runs <- list(
    multisession = under_plan(future::multisession,
                              seeded(7, bootstrap_hierarchy(h, B = 24, threads = 2)), workers = 2),
    cluster = under_plan(future::cluster, seeded(7, bootstrap_hierarchy(h, B = 24)), workers = 2)
  )
  for (name in names(runs)) expect_identical(runs[[name]], reference, info = name)
  other <- seeded(8, bootstrap_hierarchy(h, B = 24))
  expect_false(identical(other$suggested, reference$suggested) &&
                 identical(other$support, reference$support) &&
                 identical(other$agreement, reference$agreement))
})

test_that("a replicate finds what the public functions find on its resample", {
  p <- hierarchy_fixtures$random_6
  h <- merge_hierarchy(p)
  formed <- formed_clusters(h)
  # a cluster occurs in `g` when some level of `g` has it as one cluster
  occurs <- function(g, members) {
    any(vapply(seq_len(g$n_components), function(k) {
      cut <- cut_hierarchy(g, k)
      any(vapply(seq_len(k), function(j) identical(unname(which(cut == j)), members), TRUE))
    }, TRUE))
  }
  for (seed in 1:6) {
    set.seed(seed)
    got <- bootstrap_replicate(seed, lean_hierarchy(h), 1L, function() NULL)
    set.seed(seed)
    g <- merge_hierarchy(p[sample.int(nrow(p), nrow(p), replace = TRUE), ], threads = 1)
    expect_identical(got$formed, vapply(formed, occurs, TRUE, g = g), info = seed)
    expect_identical(got$agree, vapply(1:6, function(k) {
      identical(cut_hierarchy(g, k), cut_hierarchy(h, k))
    }, TRUE), info = seed)
    expect_identical(got$suggested, suggest_k(g), info = seed)
  }
})

test_that("the fields say what the replicates found", {
  h <- merge_hierarchy(faithful_posterior)
  b <- seeded(3, bootstrap_hierarchy(h, B = 15))
  expect_s3_class(b, "kelvra_bootstrap")
  expect_identical(b$hierarchy, h)
  expect_identical(c(b$B, b$built, b$failed), c(15L, 15L, 0L))
  expect_identical(nrow(b$failures), 0L)
  expect_type(b$suggested, "integer")
  expect_length(b$suggested, 15)
  expect_length(b$agreement, 7)
  expect_identical(b$agreement[c(1, 7)], c(1, 1))
  expect_identical(names(b$support), c("step", "clusters", "components", "support"))
  expect_identical(b$support$clusters, h$merges$clusters)
  # a merge forms the cluster that merged_posterior() names at the level after it
  for (s in b$support$step) {
    expect_true(b$support$components[[s]] %in% colnames(merged_posterior(h, 7 - s)), info = s)
  }
  expect_identical(b$support$components[[6]], paste(h$components, collapse = "+"))
  expect_identical(b$support$support[[6]], 1)
  expect_true(all(b$support$support >= 0 & b$support$support <= 1))
})

test_that("two separated groups agree at k = 2 in every replicate", {
  for (pair in list(c("cnst", "entr"), c("prop", "demp"), c("dich", "entr"))) {
    h <- merge_hierarchy(separated_groups, pair[[1]], pair[[2]])
    b <- seeded(5, bootstrap_hierarchy(h, B = 20))
    info <- paste(pair, collapse = "/")
    expect_identical(b$agreement[[2]], 1, info = info)
    expect_identical(b$support$support, c(1, 1, 1), info = info)
    expect_setequal(b$support$components[1:2], c("a1+a2", "b1+b2"))
    expect_identical(cut_hierarchy(h, 2), c(a1 = 1L, a2 = 1L, b1 = 2L, b2 = 2L), info = info)
    expect_identical(b$failed, 0L, info = info)
  }
})

test_that("replicates that cannot be built are counted, kept apart and left out of the fractions", {
  h <- rare_row_hierarchy()
  expect_identical(h$levels[[2]], list(1:2, 3:4))
  b <- seeded(11, bootstrap_hierarchy(h, B = 30))
  expect_gt(b$failed, 0)
  expect_gt(b$built, 0)
  expect_identical(b$built + b$failed, 30L)
  expect_identical(b$failures$replicate, which(is.na(b$suggested)))
  expect_match(b$failures$message,
               "no pair of clusters has a comparable criterion at the level of 3 clusters")
  # every replicate built has row 10 and so merges as h does: over the
  # replicates built every fraction is 1, over all of them it would not be
  expect_identical(b$support$support, c(1, 1, 1))
  expect_identical(b$agreement, c(1, 1, 1, 1))
  out <- capture.output(print(b))
  expect_match(out, sprintf("30 replicates: %d built, %d failed", b$built, b$failed),
               fixed = TRUE, all = FALSE)
  expect_match(out, "first failure (replicate", fixed = TRUE, all = FALSE)
})

test_that("with no replicate built every fraction is NA, with a warning", {
  h <- rare_row_hierarchy()
  runs <- rep(list(list(error = "no pair")), 3)
  expect_warning(b <- collect_replicates(runs, h, formed_clusters(h)),
                 "None of the 3 replicates could be built: no pair")
  expect_identical(b$support$support, rep(NA_real_, 3))
  expect_identical(b$agreement, rep(NA_real_, 4))
  expect_identical(b$suggested, rep(NA_integer_, 3))
  expect_identical(c(b$built, b$failed), c(0L, 3L))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_error(plot(b), "`x` has no replicate built, so no support to plot.", fixed = TRUE)
})

test_that("bad arguments are clear errors", {
  h <- merge_hierarchy(faithful_posterior)
  cases <- list(
    list(h = h, B = 0, msg = "`B` must be a whole number of at least 1, not 0."),
    list(h = h, B = NA, msg = "`B` must be a whole number of at least 1, not NA."),
    list(h = h, B = 2.5, msg = "`B` must be a whole number of at least 1, not 2.5."),
    list(h = h, B = "10", msg = "`B` must be a whole number of at least 1, not \"10\"."),
    list(h = h, B = c(5, 6), msg = "`B` must be a whole number of at least 1, not a vector of length 2."),
    list(h = h, B = 1e10, msg = "`B` must be at most 2147483647, not 1e+10."),
    list(h = faithful_posterior, B = 5,
         msg = "`h` must be a hierarchy made by merge_hierarchy(), not an object of class \"matrix\"."),
    list(h = unclass(h), B = 5,
         msg = "`h` must be a hierarchy made by merge_hierarchy(), not an object of class \"list\"."),
    list(h = h, B = 5, progress = "yes", msg = "`progress` must be TRUE or FALSE, not \"yes\"."),
    list(h = h, B = 5, threads = 0,
         msg = "`threads` must be a whole number between 1 and 2147483647, not 0.")
  )
  for (cs in cases) {
    args <- cs[setdiff(names(cs), "msg")]
    expect_error(do.call(bootstrap_hierarchy, args), cs$msg, fixed = TRUE, info = cs$msg)
  }
})

test_that("every replicate reports its progress, also from workers", {
  skip_if_not_installed("future")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  h <- merge_hierarchy(faithful_posterior)
  updates <- function() {
    n <- 0
    withCallingHandlers(
      progressr::with_progress(bootstrap_hierarchy(h, B = 6), handlers = list()),
      progression = function(c) if (identical(c$type, "update")) n <<- n + c$amount
    )
    n
  }
  expect_identical(updates(), 6)
  expect_identical(under_plan(future::multisession, updates(), workers = 2), 6)
})

test_that("progress = FALSE reports no replicate, here or on workers, and changes nothing", {
  skip_if_not_installed("future")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  h <- merge_hierarchy(faithful_posterior)
  signals <- function(progress) {
    n <- 0
    b <- withCallingHandlers(
      progressr::with_progress(seeded(3, bootstrap_hierarchy(h, B = 4, progress = progress)),
                               handlers = list()),
      progression = function(c) if (identical(c$type, "update")) n <<- n + c$amount
    )
    list(updates = n, support = b$support, k = b$suggested)
  }
  shown <- signals(TRUE)
  expect_identical(shown$updates, 4)
  for (run in list(signals(FALSE), under_plan(future::multisession, signals(FALSE), workers = 2))) {
    expect_identical(run$updates, 0)
    expect_identical(run[c("support", "k")], shown[c("support", "k")])
  }
})

test_that("print, summary and plot show the support", {
  h <- merge_hierarchy(faithful_posterior)
  b <- seeded(2, bootstrap_hierarchy(h, B = 10))
  s <- summary(b)
  expect_s3_class(s, "summary.kelvra_bootstrap")
  expect_identical(s$merges$criterion, h$merges$criterion)
  expect_identical(s$merges$support, b$support$support)
  expect_identical(sum(s$suggested), 10L)
  expect_identical(s$suggested_h, suggest_k(h))
  out <- capture.output(expect_invisible(print(b)))
  expect_match(out, "10 replicates: 10 built, 0 failed", fixed = TRUE, all = FALSE)
  expect_match(out, "c1+c2+c3+c4+c5+c6+c7", fixed = TRUE, all = FALSE)
  expect_match(out, "Agreement with the hierarchy at k clusters", fixed = TRUE, all = FALSE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # the tree shows each merge's support; the agreement plot draws b's own
  ops <- drawn(expect_invisible(plot(b, type = "tree")))
  texts <- unlist(lapply(calls_to(ops, "C_text"), `[[`, 2))
  expect_true(all(formatC(b$support$support, digits = 2, format = "f") %in% texts))
  ops <- drawn(expect_invisible(plot(b, type = "agreement")))
  agreement <- Filter(function(a) identical(unname(a[[1]]$y), unname(as.double(b$agreement))),
                      calls_to(ops, "C_plotXY"))
  expect_length(agreement, 1)
  for (type in c("tree", "agreement")) {
    expect_identical(plot(b, type = type, main = "x", col = "red"), b)
  }
  expect_error(plot(b, type = "bars"),
               "`type` must be one of \"tree\", \"agreement\", \"k\", not \"bars\".", fixed = TRUE)
  single <- seeded(1, bootstrap_hierarchy(merge_hierarchy(matrix(1, 4, 1)), B = 3))
  expect_identical(single$agreement, 1)
  expect_identical(nrow(single$support), 0L)
  expect_output(print(single), "No merges: a single component.", fixed = TRUE)
  expect_error(plot(single), "`x` must have at least two components to plot; it has 1.",
               fixed = TRUE)
})

test_that("criteria written in R are resampled like the built-in ones", {
  ratio <- function(p, a, b) p[, b] / (p[, a] + p[, b])
  built_in <- merge_hierarchy(faithful_posterior, "prop", "demp.mod")
  custom <- merge_hierarchy(faithful_posterior, "prop", ratio)
  set.seed(3)
  expected <- bootstrap_hierarchy(built_in, B = 4)
  set.seed(3)
  got <- bootstrap_hierarchy(custom, B = 4)
  for (field in c("support", "agreement", "suggested", "failed")) {
    expect_identical(got[[field]], expected[[field]], info = field)
  }
  expect_output(print(got), "score `ratio`")
})

test_that("print, summary and bootstrap output count and write clusters the same way", {
  h <- merge_hierarchy(faithful_posterior)
  set.seed(4)
  b <- bootstrap_hierarchy(h, B = 5)
  s <- summary(h)
  expect_identical(b$support$clusters, s$clusters)
  expect_identical(summary(b)$merges$clusters, s$clusters)
  # the cluster a merge forms is its two parts written together
  for (i in seq_len(nrow(s))) {
    parts <- c(strsplit(s$first[[i]], "+", fixed = TRUE)[[1]],
               strsplit(s$second[[i]], "+", fixed = TRUE)[[1]])
    expect_identical(b$support$components[[i]],
                     paste(h$components[sort(match(parts, h$components))], collapse = "+"))
  }
  printed <- capture.output(print(h))
  boot <- capture.output(print(b))
  expect_match(printed, "^step +clusters +first +second +criterion$", all = FALSE)
  expect_match(boot, "^step +clusters +forms +criterion +support$", all = FALSE)
  expect_match(boot, "^ +1 +7 +c5\\+c7 ", all = FALSE)
  expect_match(printed, "^ +1 +7 +c5 +c7 ", all = FALSE)
})

test_that("the agreement prints as R prints the rounded shares, ties and NA included", {
  b <- seeded(4, bootstrap_hierarchy(merge_hierarchy(faithful_posterior), B = 3))
  # halves and eighths land on ties of the rounding (round(0.15, 1) is 0.1)
  cases <- list(
    list(agreement = c(1, 0.05, 0.15, 0.125, 0.375, 1, 1), digits = 1, width = 80),
    list(agreement = c(1, 0.125, NA, 2 / 3, 1 / 7, 0.5, 1), digits = 2, width = 80),
    list(agreement = c(1, 1, 1, 1, 1, 1, 1), digits = 2, width = 80),
    list(agreement = c(1, 0.015, 0.0625, 2 / 3, 1e-3, 0.25, 1), digits = 3, width = 80),
    list(agreement = seq(0, 1, length.out = 25), digits = 2, width = 30)
  )
  for (cs in cases) {
    b$agreement <- cs$agreement
    old <- options(width = cs$width)
    printed <- capture.output(print(summary(b), digits = cs$digits))
    want <- capture.output(print(round(stats::setNames(cs$agreement, seq_along(cs$agreement)),
                                       cs$digits)))
    options(old)
    at <- match("Agreement with the hierarchy at k clusters:", printed)
    expect_identical(printed[at + seq_along(want)], want, info = deparse(cs$agreement))
  }
})

test_that("replicates of a fit refit it, the same under every plan, and say so", {
  skip_if_not_installed("future")
  for (name in c("mclust", "flexmix")) {
    fit <- fitters[[name]]()$fit
    h <- merge_hierarchy(fit)
    refitted <- under_plan(future::sequential, seeded(3, bootstrap_hierarchy(h, B = 8)))
    expect_true(refitted$refit, info = name)
    expect_identical(refitted$built + refitted$failed, 8L, info = name)
    parallel <- under_plan(future::multisession, seeded(3, bootstrap_hierarchy(h, B = 8)),
                           workers = 2)
    expect_identical(parallel, refitted, info = name)
    # without a refit, the rows of the fixed posterior: as for the bare matrix
    fixed <- seeded(3, bootstrap_hierarchy(h, B = 8, refit = FALSE))
    bare <- seeded(3, bootstrap_hierarchy(merge_hierarchy(posterior_matrix(fit)), B = 8))
    expect_false(fixed$refit, info = name)
    expect_identical(fixed[c("support", "agreement", "suggested")],
                     bare[c("support", "agreement", "suggested")], info = name)
    # mclust's four components over two groups move when refitted
    if (name == "mclust") {
      expect_false(identical(fixed[c("support", "agreement", "suggested")],
                             refitted[c("support", "agreement", "suggested")]))
    }
    expect_match(capture.output(print(refitted)), "each a refit of the mixture", all = FALSE,
                 info = name)
    expect_match(capture.output(print(fixed)), "the mixture not refitted", all = FALSE, info = name)
  }
})

test_that("a replicate's refit is mclust's own, started from its rows' posterior", {
  fit <- fitters$mclust()$fit
  refitter <- mixture_refitter(fit)
  rows <- c(1:60, 1:60, 61:136)
  start <- fit$z[rows, ]
  expected <- mclust::meVVV(fit$data[rows, ], z = start, warn = FALSE)$z
  expect_identical(unname(refit_mixture(refitter, rows, start)$p), unname(expected))
})

test_that("refits that fail are failures, and a matrix cannot be refitted", {
  h <- merge_hierarchy(faithful_posterior)
  expect_error(bootstrap_hierarchy(h, B = 2, refit = TRUE),
               "`refit = TRUE` needs `h` built from an Mclust or flexmix fit whose data are at hand; `h` was built from a matrix of posterior probabilities.",
               fixed = TRUE)
  expect_error(bootstrap_hierarchy(h, B = 2, refit = NA), "`refit` must be TRUE or FALSE, not NA.",
               fixed = TRUE)
  expect_false(bootstrap_hierarchy(h, B = 2)$refit)
  fit <- fitters$mclust()$fit
  # a refit that stops is one failed replicate, its message kept
  broken <- merge_hierarchy(fit)
  broken$fit$modelName <- "XYZ"
  expect_warning(b <- seeded(2, bootstrap_hierarchy(broken, B = 3)), "None of the 3 replicates")
  expect_identical(c(b$built, b$failed), c(0L, 3L))
  expect_true(all(nzchar(b$failures$message)))
})

test_that("an interrupted bootstrap leaves no multisession worker busy", {
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_if_not_installed("future")
  # 400 replicates of about 0.2 s on two workers: some 40 s of work left
  # behind at the interrupt, which the next call would wait for. The signal
  # comes once the first replicate has reported its progress, the child
  # waiting for it there, inside the call: no machine finishes first.
  skip_if_not_installed("progressr")
  res <- interrupt_child(function(a, started, handled) {
    options(kelvra.progress = FALSE, progressr.enable = TRUE)
    future::plan(future::multisession, workers = 2)
    set.seed(1)
    P <- matrix(runif(3000 * 30), 3000)
    h <- merge_hierarchy(P / rowSums(P))
    bootstrap_hierarchy(h, B = 2)  # the workers are up before the clock starts
    under_way <- function(c) {
      if (identical(c$type, "update")) {
        started(0)
        Sys.sleep(60)
      }
    }
    got <- tryCatch(
      withCallingHandlers(
        progressr::with_progress(bootstrap_hierarchy(h, B = 400), handlers = list()),
        progression = under_way
      ),
      interrupt = function(e) {
        handled()
        "interrupted"
      })
    next_call <- system.time(b <- bootstrap_hierarchy(h, B = 8))[["elapsed"]]
    list(got = got, next_call = next_call, built = b$built)
  })
  expect_true(res$alive_at_interrupt)
  expect_identical(res$got, "interrupted")
  expect_identical(res$built, 8L)
  expect_lt(res$next_call, 20)
})

# Three groups of 50 observations that share none, each split into two
# overlapping components: the three merges within the groups save about as
# much in every resample, those between them nothing, so every replicate's
# elbow is at the three groups.
three_groups <- local({
  set.seed(41)
  u <- runif(150, 0.4, 0.6)
  p <- matrix(0, 150, 6, dimnames = list(NULL, c("a1", "a2", "b1", "b2", "c1", "c2")))
  for (g in 0:2) {
    rows <- g * 50 + 1:50
    p[rows, 2 * g + 1:2] <- cbind(u[rows], 1 - u[rows])
  }
  p
})

test_that("well-separated groups agree on k in every replicate, on either axis", {
  h <- merge_hierarchy(three_groups)
  for (axis in c("clusters", "merged")) {
    b <- seeded(5, bootstrap_hierarchy(h, B = 12, axis = axis))
    expect_identical(b$k, rep(3L, 12), info = axis)
    expect_identical(c(b$rule, b$axis), c("elbow", axis))
    s <- summary(b)
    expect_identical(s$k, data.frame(k = 3L, replicates = 12L, share = 100))
    expect_identical(s$suggested_h, suggest_k(h, axis = axis))
    out <- capture.output(print(b))
    expect_match(out, "most often suggested: k = 3, by 100% of the replicates built",
                 fixed = TRUE, all = FALSE)
    expect_match(out, sprintf("elbow rule on the %s axis; the hierarchy's: 3", axis),
                 fixed = TRUE, all = FALSE)
  }
})

test_that("each replicate's k is suggest_k() of its hierarchy by the rule and axis given", {
  p <- hierarchy_fixtures$random_6
  h <- merge_hierarchy(p)
  cases <- list(list(rule = "elbow", axis = "merged"), list(rule = "cutoff", cutoff = 0.02),
                list(axis = "clusters"))
  for (cs in cases) for (seed in 1:4) {
    set.seed(seed)
    got <- bootstrap_replicate(seed, lean_hierarchy(h), 1L, function() NULL, suggest = cs)
    set.seed(seed)
    g <- merge_hierarchy(p[sample.int(nrow(p), nrow(p), replace = TRUE), ], threads = 1)
    expect_identical(got$suggested, do.call(suggest_k, c(list(g), cs)),
                     info = paste(names(cs), cs, seed, collapse = " "))
  }
  # the shares are over the replicates built, the failed ones left out of k
  b <- seeded(11, bootstrap_hierarchy(rare_row_hierarchy(), B = 30))
  expect_identical(b$k, b$suggested[!is.na(b$suggested)])
  expect_length(b$k, b$built)
  s <- summary(b)
  expect_identical(sum(s$k$replicates), b$built)
  expect_equal(s$k$share, 100 * s$k$replicates / b$built)
  # a spread of k, its most frequent named with its share
  b <- seeded(7, bootstrap_hierarchy(h, B = 24))
  shares <- summary(b)$k
  expect_gt(nrow(shares), 1)
  top <- shares$k[shares$replicates == max(shares$replicates)]
  expect_match(capture.output(print(b)),
               sprintf("most often suggested: k = %s, by %s%%", paste(top, collapse = " and "),
                       formatC(max(shares$share), format = "f", digits = 0)),
               fixed = TRUE, all = FALSE)
})

test_that("the rule and axis of the replicates are checked before any is built", {
  h <- merge_hierarchy(faithful_posterior)
  cases <- list(
    list(args = list(rule = "knee"), msg = "`rule` must be one of \"elbow\", \"cutoff\", not \"knee\"."),
    list(args = list(axis = "steps"), msg = "`axis` must be one of \"clusters\", \"merged\", not \"steps\"."),
    list(args = list(rule = "cutoff"), msg = "`cutoff` must be given for the \"cutoff\" rule"),
    list(args = list(rule = "cutoff", cutoff = 0.1, axis = "merged"),
         msg = "`axis = \"merged\"` is for the elbow rule")
  )
  for (cs in cases) {
    expect_error(do.call(bootstrap_hierarchy, c(list(h, B = 2), cs$args)), cs$msg, fixed = TRUE,
                 info = cs$msg)
  }
})

test_that("plot(b, \"k\") draws the share of each k among the replicates built", {
  h <- merge_hierarchy(hierarchy_fixtures$random_6)
  b <- seeded(7, bootstrap_hierarchy(h, B = 24, axis = "merged"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  expect_identical(plot(b, type = "k", main = "x", col = "red"), b)
  expect_invisible(plot(b, "k"))
  ops <- grDevices::recordPlot()[[1]]
  rects <- Filter(function(op) identical(op[[2]][[1]]$name, "C_rect"), ops)
  heights <- rects[[1]][[2]][[5]]
  expect_equal(heights, 100 * tabulate(b$k, 6) / b$built)
})

test_that("replicates take the log path where the hierarchy did", {
  old <- options(kelvra.warn_zeros = FALSE)
  on.exit(options(old))
  # three components so far apart that each row's other probabilities are 0
  mix <- list(pro = c(1, 1, 1) / 3, mean = matrix(c(0, 0, 100, 0, 200, 0), 2),
              sigma = array(diag(2), c(2, 2, 3)),
              data = cbind(c(0, 0.5, -1, 100, 99.5, 101, 200, 201, 199), 0))
  L <- log_posterior(mix)
  h <- merge_hierarchy(exp(L), "cnst", "coda", log_posterior = L)
  set.seed(4)
  expect_identical(bootstrap_hierarchy(h, B = 6, refit = FALSE)$failed, 0L)
  # the same replicates on the probabilities alone find no pair
  h_prob <- h
  h_prob$log_path <- FALSE
  set.seed(4)
  expect_warning(b <- bootstrap_hierarchy(h_prob, B = 6, refit = FALSE),
                 "None of the 6 replicates could be built: no pair", fixed = TRUE)
  expect_identical(b$built, 0L)
})

test_that("a refit's log posterior is the refitted model's own", {
  fit <- fitters$mclust()$fit
  refitter <- mixture_refitter(fit)
  rows <- c(1:60, 1:60, 61:136)
  start <- fit$z[rows, ]
  r <- refit_mixture(refitter, rows, start, logs = TRUE)
  me <- mclust::meVVV(fit$data[rows, ], z = start, warn = FALSE)
  par <- me$parameters
  expect_identical(unname(r$logs), unname(log_posterior(
    list(pro = par$pro, mean = par$mean, sigma = par$variance$sigma, data = fit$data[rows, ]))))
  expect_equal(exp(r$logs), r$p, tolerance = 1e-10, ignore_attr = TRUE)
  expect_null(refit_mixture(refitter, rows, start)$logs)
})

# A merge record of K components drawn at random: each merge joins two
# different clusters of its level.
random_record <- function(K) {
  pairs <- lapply(seq_len(K - 1L), function(s) sample.int(K - s + 1L, 2L))
  list(n_components = K, merges = list(first = vapply(pairs, `[[`, 1L, 1L),
                                       second = vapply(pairs, `[[`, 1L, 2L)))
}
chain_record <- function(K) {
  list(n_components = K, merges = list(first = rep(1L, K - 1L), second = rep(2L, K - 1L)))
}

test_that("what a replicate shares with the hierarchy is the plain comparison of their levels", {
  # the plain definitions: a cluster occurs in r when some level has it,
  # written out as a string; a level agrees when the partitions are identical
  plain <- function(h, r) {
    levels_of <- function(x) {
      .Call("kelvra_levels", x$merges$first, x$merges$second, x$n_components, PACKAGE = "kelvra")
    }
    key <- function(members) paste(members, collapse = " ")
    hl <- levels_of(h)
    rl <- levels_of(r)
    K <- h$n_components
    formed <- lapply(seq_len(K - 1L), function(s) {
      hl[[K - s]][[min(h$merges$first[[s]], h$merges$second[[s]])]]
    })
    list(formed = vapply(formed, key, "") %in% vapply(unlist(rl, recursive = FALSE), key, ""),
         agree = mapply(identical, rl, hl, USE.NAMES = FALSE))
  }
  set.seed(3)
  # {1, 2, 3} formed from other parts: {1, 2} + {3} in h, {1} + {2, 3} in r
  three <- list(n_components = 3L, merges = list(first = c(1L, 1L), second = c(2L, 2L)))
  other <- list(n_components = 3L, merges = list(first = c(2L, 1L), second = c(3L, 2L)))
  cases <- c(
    list(list(h = chain_record(1), r = chain_record(1)),
         list(h = three, r = other), list(h = other, r = three),
         list(h = chain_record(12), r = chain_record(12)),
         list(h = chain_record(12), r = random_record(12))),
    lapply(1:40, function(i) {
      K <- sample(2:9, 1)
      h <- random_record(K)
      # a replicate often repeats the first merges of h, then goes its own way
      r <- random_record(K)
      keep <- seq_len(sample(0:(K - 1L), 1))
      r$merges$first[keep] <- h$merges$first[keep]
      r$merges$second[keep] <- h$merges$second[keep]
      list(h = h, r = r)
    })
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    expect_identical(shared_clusters(cs$h, cs$r), unname(plain(cs$h, cs$r)), info = i)
  }
  expect_identical(shared_clusters(three, other), list(c(FALSE, TRUE), c(TRUE, FALSE, TRUE)))
  expect_error(shared_clusters(three, list(merges = list(first = 1L, second = 2L))),
               "the replicate's record must have 2 merges of its 3 components, not 1", fixed = TRUE)
})

test_that("the shares are the counts over the replicates built, the k in order, NA last", {
  # one division: 115 of 2051 is 115 / 2051, where a mean in long double
  # rounds twice
  flags <- rep(c(TRUE, FALSE), c(115, 2051 - 115))
  expect_identical(.Call("kelvra_flag_shares", flags, 1L, 2051L, PACKAGE = "kelvra"), 115 / 2051)
  flags <- c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE)
  expect_identical(.Call("kelvra_flag_shares", flags, 2L, 3L, PACKAGE = "kelvra"), c(2, 1) / 3)
  plain <- function(k) {
    counts <- table(k, useNA = "ifany", dnn = NULL)
    data.frame(k = as.integer(names(counts)), replicates = as.vector(counts),
               share = 100 * as.vector(counts) / length(k))
  }
  cases <- list(integer(0), 3L, c(NA, 2L, 5L, 2L, NA, 10L, 5L), rep(NA_integer_, 3),
                c(7L, 7L, 1L, 1L, 4L), sample(c(1:6, NA), 200, replace = TRUE))
  for (k in cases) {
    info <- paste(k, collapse = " ")
    expect_identical(k_shares(k), plain(k), info = info)
    shares <- k_shares(k)
    known <- which(!is.na(shares$k))
    top <- known[shares$replicates[known] == max(0L, shares$replicates[known])]
    expect_identical(.Call("kelvra_most_frequent_k", shares$k, shares$replicates,
                           PACKAGE = "kelvra"), top, info = info)
  }
})

test_that("a time limit ends the whole call as R raised it, not as a failed replicate", {
  # the limit reached in R code inside a replicate (a criterion written in
  # R), and in the engine's own interrupt checks
  slow <- function(p, a, b) {
    Sys.sleep(0.002)
    p[, b] / (p[, a] + p[, b])
  }
  set.seed(1)
  x <- matrix(rgamma(20 * 300, 1), 20)
  cases <- list(in_r = merge_hierarchy(faithful_posterior, "prop", slow),
                native = merge_hierarchy(x / rowSums(x), threads = 1))
  on.exit(setTimeLimit())
  for (name in names(cases)) {
    got <- tryCatch({
      setTimeLimit(elapsed = 0.3, transient = TRUE)
      bootstrap_hierarchy(cases[[name]], B = 50)
    }, error = function(e) conditionMessage(e), interrupt = function(e) "an interrupt")
    setTimeLimit()
    expect_identical(got, gettext("reached elapsed time limit", domain = "R"), info = name)
  }
})

test_that("replicates keep the components their hierarchy kept, however few rows hold one", {
  p <- cbind(hierarchy_fixtures$random_6, gone = 0)
  p[1, ] <- c(p[1, 1:6] * 0.2, 0.8)
  expect_warning(h <- merge_hierarchy(p, min_mass = 1), "^Component gone of `x` left out")
  # resampled, a kept column may hold less than one observation; the
  # replicate merges it all the same
  expect_no_warning(b <- seeded(3, bootstrap_hierarchy(h, B = 12)))
  expect_identical(c(b$built, b$failed), c(12L, 0L))
  expect_identical(nrow(b$support), 5L)
  kept <- suppressWarnings(merge_hierarchy(p[, 1:6], min_mass = 0))
  expect_identical(b$support, seeded(3, bootstrap_hierarchy(kept, B = 12))$support)
  expect_match(capture.output(print(b)), "^Left out, a posterior mass below 1: component gone$",
               all = FALSE)
})
