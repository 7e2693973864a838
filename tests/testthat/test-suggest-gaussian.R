# suggest_k()'s rules that test the data of a Gaussian hierarchy, against
# plain definitions (diptest's dip the one primitive) and fpc.

# Three groups, one stretched, fitted by five components: the merges join
# parts of one group first, and the dip test stops before two groups join.
three_groups <- local({
  set.seed(1)
  g <- function(n, m, s) cbind(stats::rnorm(n, m[[1]], s[[1]]), stats::rnorm(n, m[[2]], s[[2]]))
  rbind(g(150, c(0, 0), c(1, 1)), g(150, c(4, 0), c(1, sqrt(3))), g(100, c(0, 6), c(1, 1)))
})

mclust_fit <- function(x, G, model) {
  skip_if(under_valgrind(), "the fits run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  suppressPackageStartupMessages(library(mclust))
  mclust::Mclust(x, G = G, modelNames = model, verbose = FALSE)
}

# The p-value of each merge, plainly: the observations whose most probable
# component is in one of its two clusters, on Fisher's direction
# W^-1 (m1 - m2), tested by diptest (1 where a cluster claims fewer than two
# observations); stopped at the first below 0.05.
reference_dip_pvalues <- function(h, x) {
  cl <- max.col(h$posterior, ties.method = "first")
  k <- h$n_components
  p <- numeric(0)
  for (s in seq_len(k - 1)) {
    level <- h$levels[[k - s + 1]]
    a <- cl %in% level[[h$merges$first[[s]]]]
    b <- cl %in% level[[h$merges$second[[s]]]]
    if (sum(a) < 2 || sum(b) < 2) {
      p[[s]] <- 1
      next
    }
    w <- (sum(a) - 1) * cov(x[a, , drop = FALSE]) + (sum(b) - 1) * cov(x[b, , drop = FALSE])
    y <- x[a | b, , drop = FALSE] %*% solve(w, colMeans(x[a, , drop = FALSE]) - colMeans(x[b, , drop = FALSE]))
    p[[s]] <- diptest::dip.test(drop(y))$p.value
    if (p[[s]] < 0.05) break
  }
  p
}

# Tantrum, Murua and Stuetzle's p-value of one-dimensional `y`, plainly:
# widen the kernel density estimate's bandwidth by tenths until its values
# have one peak, then the share of M smoothed-bootstrap dips at least y's.
reference_tantrum <- function(y, M = 100) {
  first <- stats::density(y)
  bw <- first$bw
  repeat {
    v <- stats::density(y, bw = bw)$y
    peak <- which(diff(v) < 0)[1]
    if (is.na(peak) || all(diff(v)[peak:(length(v) - 1)] <= 0)) break
    bw <- bw + first$bw / 10
  }
  dips <- numeric(M)
  for (i in 1:M) {
    centres <- sample(y, size = length(y), replace = TRUE)
    dips[[i]] <- diptest::dip(stats::rnorm(length(y), centres, bw))
  }
  (1 + sum(dips >= diptest::dip(y))) / (1 + M)
}

test_that("the native dip is diptest::dip() to the bit", {
  skip_if_not_installed("diptest")
  set.seed(5)
  i <- 0:99
  cases <- list(
    one = 5, two = c(2, 1), three = c(3, 1, 2), four = c(4, 1, 3, 2),
    tied_halves = c(1, 1, 2, 2), all_equal = rep(7, 5), repeated = c(0, 1, 1, 3, 7),
    near_uniform = (i * 37) %% 101 / 7, many_ties = (i * i) %% 13,
    large_values = 1e9 + i %% 7, huge_spread = c(-1e300, 0, 1, 2, 1e300),
    bimodal = c(sqrt(i), 20 + sqrt(i)), three_modes = c(i, 1000 + i, 2000 + i) / 3,
    sorted_uniform = sort(stats::runif(300)), rounded_normal = round(stats::rnorm(400), 1),
    bimodal_5000 = c(stats::rnorm(2500), stats::rnorm(2500, 4)),
    uniform_5000 = stats::runif(5000),
    far_outlier = c(stats::runif(200), 1e6)  # one crowded bucket of the sort
  )
  for (nm in names(cases)) {
    expect_identical(kelvra:::dip_statistic(cases[[nm]]), diptest::dip(cases[[nm]]), info = nm)
  }
  # and on many small samples, where the hulls' distances tie most often
  for (r in 1:300) {
    n <- sample(c(4:12, 30, 100), 1)
    y <- switch(r %% 3 + 1, stats::rnorm(n), sample(1:4, n, TRUE), stats::rexp(n) * 1e6)
    expect_identical(kelvra:::dip_statistic(y), diptest::dip(y), info = paste(r, n))
  }
  expect_error(kelvra:::dip_statistic(c(1, NA, 2)), "`y` must be finite", fixed = TRUE)
})

test_that("the dip test's p-value is diptest::dip.test()'s to the bit", {
  skip_if_not_installed("diptest")
  # diptest says where it collapses tied quantiles, and where n is beyond its table
  dip_test <- function(y) suppressWarnings(suppressMessages(diptest::dip.test(y)$p.value))
  set.seed(8)
  samples <- function(n) {
    list(normal = stats::rnorm(n), bimodal = c(stats::rnorm(n %/% 2), stats::rnorm(n - n %/% 2, 3)),
         ties = sample(1:5, n, TRUE), spread = stats::rexp(n) * 1e6)
  }
  # not tested (n of 3 or less), the table's rows of tied quantiles, its
  # rows and between them, and beyond its largest n (72000)
  sizes <- c(1:12, 15, 49, 50, 51, 99, 100, 101, 999, 1000, 1001, 40000, 72001, 80000)
  for (n in sizes) {
    cases <- samples(n)
    for (nm in names(cases)) {
      expect_identical(kelvra:::dip_uniform(cases[[nm]]),
                       dip_test(cases[[nm]]), info = paste(n, nm))
    }
  }
  # and many small samples, where the interpolated row's ties are collapsed
  for (r in 1:400) {
    n <- sample(4:300, 1)
    y <- samples(n)[[r %% 4 + 1]]
    expect_identical(kelvra:::dip_uniform(y), dip_test(y), info = paste(r, n))
  }
})

test_that("Tantrum's native draws are those of rnorm(n, sample(y, n, replace = TRUE), bw)", {
  skip_if_not_installed("diptest")
  on.exit(RNGkind(sample.kind = "default"))
  small <- c(-3.1, -2, -1.5, 0.2, 0.4, 1, 2.5, 2.6, 7, 8, 9.5)
  draw <- function(y, bw, M) .Call("kelvra_tantrum_dips", y, bw, M, PACKAGE = "kelvra")
  for (kind in c("Rejection", "Rounding")) for (seed in c(1, 42, 2024)) for (n in c(11, 150)) {
    info <- paste(kind, seed, n)
    y <- if (n == 11) small else c(small, seq(-4, 12, length.out = n - 11))
    suppressWarnings(RNGkind(sample.kind = kind))
    set.seed(seed)
    plain <- vapply(1:25, function(i) {
      diptest::dip(stats::rnorm(length(y), sample(y, size = length(y), replace = TRUE), 0.7))
    }, numeric(1))
    after_plain <- .Random.seed
    set.seed(seed)
    expect_identical(draw(y, 0.7, 25L), plain, info = info)
    # the generator is left where the plain draws leave it
    expect_identical(.Random.seed, after_plain, info = info)
  }
  errors <- list(
    list(y = c(1, Inf, 2), bw = 1, msg = "`y` must be finite"),
    list(y = c(1, 2, 3), bw = 0, msg = "`bw` must be a positive finite number"),
    list(y = c(1, 2, 3), bw = NaN, msg = "`bw` must be a positive finite number"),
    list(y = 1, bw = 1, msg = "`y` must hold at least two values")
  )
  for (e in errors) expect_error(draw(e$y, e$bw, 3L), e$msg, fixed = TRUE, info = e$msg)
})

test_that("rule = \"dip\" stops at the first merge whose observations fail Hartigan's dip test", {
  skip_if_not_installed("diptest")
  for (model in c("VVV", "VVI", "EEE", "EII")) {
    fit <- mclust_fit(three_groups, 5, model)
    for (merged in c("moments", "data")) {
      info <- paste(model, merged)
      h <- merge_hierarchy(fit, criterion = "ridge.ratio", merged = merged)
      p <- kelvra:::merge_pvalues(h, "dip", 0.05, NULL, NULL)
      expect_equal(p, reference_dip_pvalues(h, three_groups), tolerance = 1e-10, info = info)
      stop_at <- which(p < 0.05)[1]
      expect_identical(suggest_k(h, "dip"), if (is.na(stop_at)) 1L else 5L - stop_at + 1L, info = info)
      # a cutoff of 0 never stops; one of 1 stops at the first p-value below 1
      expect_identical(suggest_k(h, "dip", cutoff = 0), 1L, info = info)
      below_one <- which(p < 1)[1]
      expect_identical(suggest_k(h, "dip", cutoff = 1), if (is.na(below_one)) 1L else 5L - below_one + 1L,
                       info = info)
    }
  }
})

test_that("rule = \"dip.tantrum\" gives Tantrum's p-value, reproducibly under set.seed()", {
  skip_if_not_installed("diptest")
  one_d <- c(three_groups[, 1], three_groups[1:100, 2] + 9)
  fit <- mclust_fit(one_d, 4, "V")
  h <- merge_hierarchy(fit, criterion = "ridge.ratio")
  set.seed(11)
  p <- kelvra:::merge_pvalues(h, "dip.tantrum", 0.05, NULL, 60)
  set.seed(11)
  cl <- max.col(fit$z, ties.method = "first")
  expected <- numeric(0)
  for (s in seq_along(p)) {
    level <- h$levels[[4 - s + 1]]
    kept <- cl %in% c(level[[h$merges$first[[s]]]], level[[h$merges$second[[s]]]])
    expected[[s]] <- reference_tantrum(one_d[kept], 60)
  }
  expect_identical(p, expected)
  # the same seed, the same draws; the p-values are multiples of 1 / (M + 1)
  runs <- lapply(1:2, function(i) {
    set.seed(3)
    list(k = suggest_k(h, "dip.tantrum"), p = kelvra:::merge_pvalues(h, "dip.tantrum", 0.05, NULL, NULL))
  })
  expect_identical(runs[[1]], runs[[2]])
  expect_equal(runs[[1]]$p * 101, round(runs[[1]]$p * 101))
})

test_that("Tantrum's bandwidth widens by tenths of the first, as fpc's does", {
  skip_if_not_installed("fpc")
  # two groups 3.2 apart: most samples need the estimate smoothed, several
  # by more than one step, where steps of the last bandwidth compound
  pvalue <- kelvra:::dip_tantrum_pvalue(40L)
  for (seed in 1:30) {
    set.seed(seed)
    y <- c(stats::rnorm(50), stats::rnorm(50, 3.2))
    set.seed(seed + 100)
    theirs <- fpc:::dipp.tantrum(y, diptest::dip(y), M = 40)$p.value
    set.seed(seed + 100)
    expect_identical(pvalue(y), theirs, info = seed)
  }
})

test_that("Tantrum's p-value draws its samples in batches, the same samples as one by one", {
  # 3000 values a sample: a batch holds 21 samples, so that M = 50 takes three
  y <- c(stats::qnorm(ppoints(1500)), stats::qnorm(ppoints(1500), 2.5))
  set.seed(9)
  batched <- kelvra:::dip_tantrum_pvalue(50L)(y)
  set.seed(9)
  expect_identical(batched, reference_tantrum(y, 50))
})

test_that("a cluster that claims fewer than two observations is joined untested", {
  skip_if_not_installed("diptest")
  # the second component's mean lies in the first's, and claims no observation
  x <- c(-2, -1, -0.5, 0, 0.5, 1, 2, 8, 9, 10, 11)
  z <- cbind(c(rep(0.9, 7), rep(0, 4)), c(rep(0.1, 7), rep(0, 4)), c(rep(0, 7), rep(1, 4)))
  mix <- list(pro = c(0.6, 0.05, 0.35), mean = c(0, 0.2, 9.5), sigma = c(1.5, 1, 1), z = z)
  h <- merge_hierarchy(mix, criterion = "ridge.ratio")
  expect_identical(kelvra:::merge_pvalues(h, "dip", 0.05, x, NULL)[[1]], 1)
})

test_that("the dip rules agree with fpc's mergenormals() on mclust fits", {
  skip_if_not_installed("diptest")
  skip_if_not_installed("fpc")
  for (model in c("VVV", "VVI", "EEE", "EII")) {
    fit <- mclust_fit(three_groups, 5, model)
    h <- merge_hierarchy(fit, criterion = "ridge.ratio", merged = "data")
    # the first merge's p-value is fpc's for the same observations, where
    # both its components claim some (fpc tests one cluster's alone)
    cl <- fit$classification
    kept <- cl %in% c(h$merges$first[[1]], h$merges$second[[1]])
    if (length(unique(cl[kept])) == 2) {
      set.seed(2)
      theirs <- fpc:::diptest.multi(three_groups[kept, ], cl[kept], pvalue = "tantrum")
      set.seed(2)
      expect_identical(kelvra:::merge_pvalues(h, "dip.tantrum", 0.05, NULL, NULL)[[1]], theirs,
                       info = model)
      projected <- fpc::discrcoord(three_groups[kept, ], cl[kept])$proj[, 1]
      expect_equal(kelvra:::merge_pvalues(h, "dip", 0.05, NULL, NULL)[[1]],
                   diptest::dip.test(projected)$p.value, tolerance = 1e-10, info = model)
    }
    # and so the number of clusters, for these fits (fpc's "dipuni" draws
    # Tantrum's p-value too)
    set.seed(3)
    ours <- suggest_k(h, "dip.tantrum")
    set.seed(3)
    expect_identical(ours, length(fpc::mergenormals(three_groups, fit, method = "diptantrum")$clusternumbers),
                     info = model)
  }
})

# Prediction strength plainly: for each halving, each half refitted by EM
# from the fit's posterior, merged alike, and every pair of a half's
# observations counted that its own level-k clustering (by most probable
# component) puts together and the other half's mixture (the densities of
# each cluster's components summed) also does.
reference_strengths <- function(h, x, M) {
  n <- nrow(x)
  k <- h$n_components
  strength <- matrix(0, M, k - 1)
  for (l in 1:M) {
    perm <- sample(n, n)
    halves <- list(perm[1:(n %/% 2)], perm[(n %/% 2 + 1):n])
    fits <- lapply(halves, function(r) {
      r <- mclust::me(x[r, ], modelName = h$fit$modelName, z = h$posterior[r, ], warn = FALSE)
      par <- r$parameters
      merge_hierarchy(list(pro = par$pro, mean = par$mean, sigma = par$variance$sigma, z = r$z),
                      criterion = h$criterion)
    })
    for (q in 2:k) {
      ps <- numeric(2)
      for (i in 1:2) {
        own <- fits[[i]]
        other <- fits[[3 - i]]
        y <- x[halves[[i]], ]
        mine <- classify_components(own, q, max.col(own$posterior, ties.method = "first"))
        dens <- sapply(1:k, function(j) {
          other$gaussian$pro[[j]] * mvtnorm::dmvnorm(y, other$gaussian$mean[, j], other$gaussian$sigma[, , j])
        })
        theirs <- max.col(sapply(other$levels[[q]], function(cols) rowSums(dens[, cols, drop = FALSE])),
                          ties.method = "first")
        share <- sapply(unique(mine), function(c) {
          members <- which(mine == c)
          if (length(members) < 2) return(1)
          pairs <- combn(members, 2)
          mean(theirs[pairs[1, ]] == theirs[pairs[2, ]])
        })
        ps[[i]] <- min(share)
      }
      strength[l, q - 1] <- mean(ps)
    }
  }
  colMeans(strength)
}

classify_components <- function(h, q, comp) {
  cluster <- integer(h$n_components)
  for (j in seq_along(h$levels[[q]])) cluster[h$levels[[q]][[j]]] <- j
  cluster[comp]
}

test_that("rule = \"predictive\" keeps the most clusters whose prediction strength exceeds 0.75", {
  skip_if_not_installed("mvtnorm")
  for (model in c("VVV", "EII")) {
    fit <- mclust_fit(three_groups, 4, model)
    for (criterion in c("demp", "ridge.ratio", "bhat")) {
      info <- paste(model, criterion)
      h <- merge_hierarchy(fit, criterion = criterion)
      set.seed(4)
      strengths <- kelvra:::prediction_strengths(h, 3)
      set.seed(4)
      expect_equal(strengths, reference_strengths(h, three_groups, 3), tolerance = 1e-12, info = info)
      set.seed(4)
      expect_identical(suggest_k(h, "predictive", M = 3), max(which(c(1, strengths) > 0.75)),
                       info = info)
      set.seed(4)
      expect_identical(suggest_k(h, "predictive", M = 3, cutoff = 1.1), 1L, info = info)
    }
  }
  # a refit that fails in every halving says so
  broken <- h
  broken$fit$modelName <- "XXX"
  expect_error(suggest_k(broken, "predictive", M = 2),
               "`rule = \"predictive\"`: the refit of model XXX to half of the data failed in all 2 halvings.",
               fixed = TRUE)
  # and says what to do
  expect_error(suggest_k(broken, "predictive", M = 2),
               "a fit with fewer components, or of another covariance model", fixed = TRUE)
  # other seeds draw other halvings
  set.seed(5)
  a <- kelvra:::prediction_strengths(h, 3)
  set.seed(6)
  expect_false(identical(a, kelvra:::prediction_strengths(h, 3)))
  # drawn in batches (here of one and of two halvings), the same halvings
  n <- nrow(three_groups)
  for (batch in c(n, 2 * n)) {
    expect_identical(seeded(5, kelvra:::prediction_strengths(h, 3, batch = batch)), a,
                     info = batch)
  }
  # the halvings are drawn in the session, so the workers refit the same ones
  skip_if_not_installed("future")
  expect_identical(under_plan(future::multisession, seeded(5, kelvra:::prediction_strengths(h, 3)),
                              workers = 2), a)
})

test_that("rule = \"predictive\" reports each halving refitted, unless told not to", {
  skip_if_not_installed("future")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  h <- merge_hierarchy(mclust_fit(three_groups, 4, "VVV"), criterion = "demp")
  signals <- function(...) {
    n <- 0
    k <- withCallingHandlers(
      progressr::with_progress(seeded(2, suggest_k(h, ...)), handlers = list()),
      progression = function(c) if (identical(c$type, "update")) n <<- n + c$amount
    )
    c(updates = n, k = k)
  }
  shown <- signals("predictive", M = 3)
  expect_identical(shown[["updates"]], 3)
  # from workers too
  expect_identical(under_plan(future::multisession, signals("predictive", M = 3), workers = 2),
                   shown)
  expect_identical(signals("predictive", M = 3, progress = FALSE), c(updates = 0, k = shown[["k"]]))
  # the quick rules take it, and report nothing
  expect_identical(signals("cutoff", progress = TRUE)[["updates"]], 0)
  expect_error(suggest_k(h, "predictive", progress = NA),
               "`progress` must be TRUE or FALSE, not NA.", fixed = TRUE)
})

test_that("a halving's prediction strength is the plain count of pairs kept together", {
  # by the definition: for each own cluster at k, of its pairs of
  # observations, the share that the other half's prediction keeps together;
  # the least over the own clusters, 1 for fewer than two observations
  plain_half <- function(half, K) {
    levels <- .Call("kelvra_levels", half[[2]], half[[3]], K, PACKAGE = "kelvra")
    vapply(2:K, function(k) {
      own <- integer(K)
      for (j in seq_len(k)) own[levels[[k]][[j]]] <- j
      mine <- own[half[[1]]]
      theirs <- half[[4]][, k - 1L]
      keep <- !is.na(mine) & !is.na(theirs)
      shares <- vapply(seq_len(k), function(j) {
        rows <- which(keep & mine == j)
        if (length(rows) < 2) return(1)
        pairs <- utils::combn(rows, 2)
        sum(theirs[pairs[1, ]] == theirs[pairs[2, ]]) / ncol(pairs)
      }, 1)
      min(shares)
    }, 1)
  }
  half <- function(n, K, na = 0) {
    pairs <- lapply(seq_len(K - 1L), function(s) sample.int(K - s + 1L, 2L))
    component <- sample.int(K, n, replace = TRUE)
    component[sample.int(n, na)] <- NA
    theirs <- vapply(2:K, function(k) sample.int(k, n, replace = TRUE), integer(n))
    theirs[sample.int(length(theirs), na)] <- NA
    list(component, vapply(pairs, `[[`, 1L, 1L), vapply(pairs, `[[`, 1L, 2L),
         matrix(theirs, n))
  }
  set.seed(12)
  # small halves leave clusters of none or one observation; ties everywhere
  cases <- list(list(n = 1, K = 2), list(n = 3, K = 4), list(n = 9, K = 3, na = 2),
                list(n = 40, K = 6), list(n = 25, K = 5, na = 4), list(n = 60, K = 2))
  for (cs in cases) {
    halves <- list(half(cs$n, cs$K, if (is.null(cs$na)) 0 else cs$na), half(cs$n + 1, cs$K))
    got <- .Call("kelvra_halving_strengths", halves, cs$K, PACKAGE = "kelvra")
    expected <- (plain_half(halves[[1]], cs$K) + plain_half(halves[[2]], cs$K)) / 2
    expect_identical(got, expected, info = paste(cs, collapse = " "))
  }
  bad <- half(5, 3)
  bad[[4]][1, 1] <- 3L
  expect_error(.Call("kelvra_halving_strengths", list(bad, half(5, 3)), 3L, PACKAGE = "kelvra"),
               "the predicted cluster of observation 1 at 2 clusters must be one of them, not 3",
               fixed = TRUE)
})

test_that("a time limit ends the predictive rule as R raised it, not as a failed refit", {
  h <- merge_hierarchy(mclust_fit(three_groups, 4, "VVV"), criterion = "bhat")
  on.exit(setTimeLimit())
  got <- tryCatch({
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    suggest_k(h, "predictive", M = 500)
  }, error = function(e) conditionMessage(e), interrupt = function(e) "an interrupt")
  setTimeLimit()
  expect_identical(got, gettext("reached elapsed time limit", domain = "R"))
})

test_that("rule = \"predictive\" agrees with fpc's mergenormals() on well-separated groups", {
  skip_if_not_installed("fpc")
  for (model in c("VVV", "VVI", "EEE", "EII")) {
    fit <- mclust_fit(three_groups, 4, model)
    h <- merge_hierarchy(fit, criterion = "demp", merged = "data")
    set.seed(7)
    theirs <- fpc::mergenormals(three_groups, fit, method = "predictive", M = 5)
    set.seed(7)
    expect_identical(suggest_k(h, "predictive", M = 20), length(theirs$clusternumbers),
                     info = model)
  }
})

test_that("the tested rules say what they need", {
  skip_if_not_installed("diptest")
  mix <- list(pro = c(0.5, 0.3, 0.2), mean = c(0, 1, 6), sigma = c(1, 1, 1))
  x <- c(rnorm(50), rnorm(30, 1), rnorm(20, 6))
  z <- cbind(c(rep(1, 50), rep(0, 50)), c(rep(0, 50), rep(1, 30), rep(0, 20)), c(rep(0, 80), rep(1, 20)))
  ridge <- merge_hierarchy(mix, criterion = "ridge.ratio")
  with_z <- merge_hierarchy(c(mix, list(z = z)), criterion = "ridge.ratio")
  errors <- list(
    list(call = function() suggest_k(merge_hierarchy(faithful_posterior), "dip"),
         msg = "`rule = \"dip\"` stops the merging of fpc's \"dipuni\": `h` must be a hierarchy of a Gaussian mixture by `criterion = \"ridge.ratio\"`, not of weight \"cnst\" and score \"entr\"."),
    list(call = function() suggest_k(merge_hierarchy(mix, criterion = "bhat"), "dip.tantrum"),
         msg = "`h` must be a hierarchy of a Gaussian mixture by `criterion = \"ridge.ratio\"`, not by \"bhat\"."),
    list(call = function() suggest_k(with_z, "dip"),
         msg = "`rule = \"dip\"` tests the observations: give them as `data`, or build `h` from an Mclust fit that keeps them."),
    list(call = function() suggest_k(ridge, "dip", data = x),
         msg = "`rule = \"dip\"` classifies the observations: `h` must keep a posterior matrix (give the list a `z`)."),
    list(call = function() suggest_k(with_z, "dip", data = x[1:10]),
         msg = "`data` must be a numeric matrix of finite values with one column per dimension of the mixture (1) and one row per row of its posterior (100)."),
    list(call = function() suggest_k(with_z, "dip", data = x, cutoff = "a"),
         msg = "`cutoff` must be a single number, not"),
    list(call = function() suggest_k(with_z, "dip.tantrum", data = x, M = 0),
         msg = "`M` must be a whole number of at least 1, not 0."),
    # a p-value cutoff outside [0, 1] would stop never or at once
    list(call = function() suggest_k(with_z, "dip", data = x, cutoff = 1.1),
         msg = "`cutoff` of `rule = \"dip\"` is a p-value and must be between 0 and 1, not 1.1."),
    list(call = function() suggest_k(with_z, "dip.tantrum", data = x, cutoff = -0.5),
         msg = "`cutoff` of `rule = \"dip.tantrum\"` is a p-value and must be between 0 and 1, not -0.5."),
    # M is counted in R's integers, and never allocated whole
    list(call = function() suggest_k(with_z, "dip.tantrum", data = x, M = 2^31),
         msg = "`M` must be a whole number of at most 2147483647, not 2147483648."),
    list(call = function() suggest_k(with_z, "predictive", M = 1e10),
         msg = "`M` must be a whole number of at most 2147483647, not 1e+10."),
    list(call = function() suggest_k(with_z, "predictive"),
         msg = "`rule = \"predictive\"` refits the mixture to halves of its data: `h` must be built from an Mclust fit whose data are at hand."),
    list(call = function() suggest_k(with_z, "dip", data = x, axis = "merged"),
         msg = "`axis = \"merged\"` is for the elbow rule; the dip rule stops at a merge's test, on no axis."),
    list(call = function() suggest_k(with_z, "dips"),
         msg = "`rule` must be one of \"elbow\", \"cutoff\", \"dip\", \"dip.tantrum\", \"predictive\", not \"dips\"."),
    # arguments a rule would not read are refused, not ignored
    list(call = function() suggest_k(with_z, "predictive", data = x),
         msg = "`data` goes with the dip rules: `rule = \"predictive\"` refits the Mclust fit to halves of the data it was fitted to, which it keeps."),
    list(call = function() suggest_k(with_z, "cutoff", M = 10),
         msg = "`data` and `M` go with the rules that test the observations (\"dip\", \"dip.tantrum\", \"predictive\"); the cutoff rule takes neither of them."),
    list(call = function() suggest_k(with_z, "elbow", data = x),
         msg = "`data` and `M` go with the rules that test the observations (\"dip\", \"dip.tantrum\", \"predictive\"); the elbow rule takes neither of them.")
  )
  for (e in errors) expect_error(e$call(), e$msg, fixed = TRUE, info = e$msg)
  # a single component has nothing to stop
  one <- merge_hierarchy(list(pro = 1, mean = 0, sigma = 1, z = matrix(1, 100)), criterion = "ridge.ratio")
  expect_identical(suggest_k(one, "dip", data = x), 1L)
})
