test_that("sum and product hierarchies part ways once a product is merged on", {
  x <- hierarchy_fixtures$random_9
  sum_h <- merge_hierarchy(x, "prop", "prop", merge = "sum")
  product_h <- merge_hierarchy(x, "prop", "prop", merge = "product")
  K <- ncol(x)
  expect_identical(sum_h$levels[K - 0:1], product_h$levels[K - 0:1])
  expect_false(identical(sum_h$levels, product_h$levels))
})

test_that("the first merge is the largest off-diagonal cell of the criterion matrix", {
  for (fx in names(hierarchy_fixtures)) for (pair in list(c("cnst", "entr"), c("prop", "demp.mod"))) {
    x <- hierarchy_fixtures[[fx]]
    m <- criterion_matrix(x, pair[[1]], pair[[2]])
    diag(m) <- -Inf
    # row-major scan: the first of equal values in row order wins
    top <- max(m, na.rm = TRUE)
    best <- which(t(m) == top, arr.ind = TRUE)[1, c(2, 1)]
    h <- merge_hierarchy(x, pair[[1]], pair[[2]])
    expect_identical(unlist(h$merges[1, c("first", "second")], use.names = FALSE),
                     unname(best), info = fx)
    expect_identical(h$merges$criterion[[1]], top, info = fx)
  }
})

test_that("the hierarchy records its methods, sizes and component names", {
  cases <- list(
    list(x = overlap_posterior, components = c("A", "B", "C")),
    list(x = unname(overlap_posterior), components = c("1", "2", "3")),
    list(x = `colnames<-`(overlap_posterior, c("A", "", "A")), components = c("A", "2", "A.1")),
    list(x = as.data.frame(overlap_posterior), components = c("A", "B", "C"))
  )
  for (cs in cases) {
    h <- merge_hierarchy(cs$x, "prop", "prop", merge = "product")
    expect_s3_class(h, "kelvra_hierarchy")
    expect_identical(h$components, cs$components)
    expect_identical(c(h$n_observations, h$n_components), c(6L, 3L))
    expect_identical(c(h$weight, h$score, h$merge), c("prop", "prop", "product"))
    expect_identical(h$merges$clusters, c(3L, 2L))
  }
  # A and C overlap, B stands apart
  h <- merge_hierarchy(overlap_posterior)
  expect_identical(h$levels[[2]], list(c(1L, 3L), 2L))
})

test_that("the hierarchy holds the caller's posterior without a copy", {
  x <- ui_random_posterior(50, 5, seed = 3)
  reported <- copies_of(x, {
    h <- merge_hierarchy(x)
    merged_posterior(h, 2)
    classify(h, 3)
  })
  expect_identical(reported, character(0))
  expect_identical(h$posterior, x)
  # an integer matrix is converted once, to the same values
  counts <- matrix(c(1L, 0L, 1L, 0L, 1L, 0L), 3, 2)
  expect_identical(merge_hierarchy(counts)$posterior, counts + 0)
})

test_that("the thread count does not change the result", {
  x <- ui_random_posterior(300, 8, seed = 4)
  one <- merge_hierarchy(x, "prop", "entr", threads = 1)
  many <- merge_hierarchy(x, "prop", "entr", threads = 4)
  expect_identical(many[c("levels", "merges")], one[c("levels", "merges")])
  old <- options(kelvra.threads = 3L)
  on.exit(options(old))
  expect_identical(merge_hierarchy(x, "prop", "entr")$merges, one$merges)
})

test_that("one and two components make the smallest hierarchies", {
  one <- merge_hierarchy(matrix(1, 4, 1))
  expect_identical(one$levels, list(list(1L)))
  expect_identical(nrow(one$merges), 0L)
  two <- merge_hierarchy(cbind(c(0.3, 0.6), c(0.7, 0.4)))
  expect_identical(two$levels, list(list(1:2), list(1L, 2L)))
  expect_identical(two$merges$clusters, 2L)
})

test_that("a last pair without a comparable criterion is joined with an NA criterion", {
  # coda on hard 0/1 rows: log(0/1) and log(1/0) average to NaN both ways
  x <- rbind(c(1, 0), c(0, 1))
  h <- merge_hierarchy(x, "cnst", "coda")
  expect_identical(h$merges$criterion, NA_real_)
  expect_identical(h$levels[[1]], list(1:2))
  expect_identical(call_entry("get_hierarchical_partition_cpp", x, "cnst", "coda")[[2]][[1]],
                   -.Machine$double.xmax)
  # after a real merge: A and C join on a finite criterion, the rest is -Inf
  h <- merge_hierarchy(no_last_pair, "dich", "coda")
  expect_identical(h$levels[[2]], list(c(1L, 3L), 2L))
  expect_identical(h$merges$criterion, c(log(0.4 / 0.6), NA))
  expect_identical(summary(h)$criterion[[2]], NA_real_)
})

test_that("the merge table is read off the merge record, its placeholder in both layouts", {
  # the same table whether the engine, R's own merging or the Gaussian
  # merging reports the record: the core builds it once
  cases <- list(
    list(a = integer(0), b = integer(0), value = numeric(0), K = 1L,
         first = integer(0), second = integer(0), criterion = numeric(0)),
    list(a = c(1L, 0L), b = c(2L, 1L), value = c(0.5, -Inf), K = 3L,
         first = c(2L, 1L), second = c(3L, 2L), criterion = c(0.5, -Inf)),
    list(a = c(2L, -1L), b = c(0L, -1L), value = c(0.25, -.Machine$double.xmax), K = 3L,
         first = c(3L, 1L), second = c(1L, 2L), criterion = c(0.25, NA))
  )
  for (cs in cases) {
    got <- kelvra:::new_hierarchy(cs[c("a", "b", "value")], cs$K)
    info <- deparse(cs$a)
    expect_identical(got$merges$step, seq_len(cs$K - 1L), info = info)
    expect_identical(got$merges$clusters, rev(seq_len(cs$K))[seq_len(cs$K - 1L)], info = info)
    expect_identical(got$merges$first, cs$first, info = info)
    expect_identical(got$merges$second, cs$second, info = info)
    expect_identical(got$merges$criterion, cs$criterion, info = info)
    expect_identical(got$levels[[1]], list(seq_len(cs$K)), info = info)
    expect_s3_class(got$merges, "data.frame")
  }
  expect_error(kelvra:::new_hierarchy(list(a = 0L, b = 1L, value = 1), 1L),
               "a hierarchy of 1 components has at most 0 merges, not 1", fixed = TRUE)
})

test_that("print shows the merges, clusters written with \"+\"; summary adds the suggestion", {
  h <- merge_hierarchy(overlap_posterior)
  s <- summary(h)
  expect_s3_class(s, "summary.kelvra_hierarchy")
  expect_identical(s$step, 1:2)
  expect_identical(s$clusters, h$merges$clusters)      # before the merge, as in h$merges
  expect_identical(sort(c(s$first[[1]], s$second[[1]])), c("A", "C"))
  expect_identical(sort(c(s$first[[2]], s$second[[2]])), c("A+C", "B"))
  expect_identical(s$criterion, h$merges$criterion)
  out <- capture.output(print(h))
  expect_identical(out[1:2], c("Merge hierarchy of 3 components (6 observations)",
                               "weight \"cnst\", score \"entr\", sum merge"))
  expect_match(out, "^ +2 +2 +(A\\+C +B|B +A\\+C) ", all = FALSE)
  more <- capture.output(print(s))
  expect_identical(more[seq_along(out)], out)
  expect_identical(attr(s, "suggested"), suggest_k(h))
  expect_identical(attr(s, "criterion_range"), range(h$merges$criterion))
  expect_match(more, "^Criteria from ", all = FALSE)
  expect_match(more, sprintf("^Suggested k = %d", suggest_k(h)), all = FALSE)
  g <- merge_hierarchy(faithful_posterior)
  at <- attr(summary(g), "at_k")
  k <- suggest_k(g)
  expect_identical(at$components, colnames(merged_posterior(g, k)))
  expect_identical(at$size, tabulate(classify(g, k), k))
  capture.output(expect_invisible(print(h)))
  single <- capture.output(print(merge_hierarchy(matrix(1, 2, 1))))
  expect_identical(single[[3]], "No merges: a single component.")
})

test_that("no comparable pair is an error of class kelvra_no_pair on every path", {
  nan3 <- matrix(NaN, 4, 3)
  none <- function(p, a, b) rep(NaN, nrow(p))
  cases <- list(
    list(run = quote(merge_hierarchy(diag(3), "cnst", "coda")), level = 3),         # zeros
    list(run = quote(merge_hierarchy(ui_random_posterior(4, 3, seed = 1), "cnst", none)), level = 3),
    list(run = quote(call_entry("engine", nan3, "prop", "entr", "product", 2L)), level = 3),
    list(run = quote(call_entry("get_hierarchical_partition_cpp", matrix(0, 0, 4), "cnst", "entr")), level = 4),
    list(run = quote(call_entry("no_pair", 5L)), level = 5)
  )
  for (cs in cases) {
    info <- deparse(cs$run)
    e <- tryCatch(suppressWarnings(eval(cs$run)), error = identity)
    expect_s3_class(e, c("kelvra_no_pair", "error", "condition"), exact = TRUE)
    expect_match(conditionMessage(e), sprintf("at the level of %d clusters", cs$level), info = info)
    expect_null(conditionCall(e))
  }
  # recognised by its class, not its words: the zeros' remedy is added
  e <- tryCatch(suppressWarnings(merge_hierarchy(diag(3), "cnst", "coda")), error = identity)
  expect_match(conditionMessage(e), "replace_zeros() replaces them.", fixed = TRUE)
  # other errors pass as they are
  e <- tryCatch(kelvra:::with_zero_remedy(stop("other"), diag(3)), error = identity)
  expect_identical(conditionMessage(e), "other")
  expect_false(inherits(e, "kelvra_no_pair"))
})

test_that("an engine error comes without the call of an internal helper", {
  # hard 0/1 rows: every coda criterion is NaN, so no first merge exists
  e <- tryCatch(merge_hierarchy(diag(3), "cnst", "coda"), error = identity)
  expect_match(conditionMessage(e), "no pair of clusters has a comparable criterion at the level of 3")
  expect_null(conditionCall(e))
})

# A posterior with a column that holds less than one observation's mass:
# `light` is a share of some rows (0 for an empty column) put into column
# `at`, taken from the largest of each row so that rows still sum to 1.
with_light_column <- function(p, at, light) {
  out <- matrix(0, nrow(p), ncol(p) + 1)
  out[, -at] <- p
  out[, at] <- light
  top <- max.col(p, "first")
  out[cbind(seq_len(nrow(p)), ifelse(top >= at, top + 1L, top))] <-
    out[cbind(seq_len(nrow(p)), ifelse(top >= at, top + 1L, top))] - light
  colnames(out) <- if (!is.null(colnames(p))) append(colnames(p), "Z", at - 1L)
  out
}

test_that("components below one observation's mass are left out, named, and the kept columns merged as given", {
  base <- hierarchy_fixtures$random_6
  named <- base
  colnames(named) <- letters[1:6]
  # a mass just below 1, spread over every other row
  spread <- rep(c(0.05, 0), length.out = nrow(base)) * (1 - 1e-9)
  cases <- list(
    list(p = with_light_column(base, 1, 0), named = "1"),
    list(p = with_light_column(base, 4, spread), named = "4"),
    list(p = with_light_column(named, 7, 0), named = "Z"),
    list(p = with_light_column(named, 3, spread), named = "Z")
  )
  for (cs in cases) for (method in list(c("cnst", "entr"), c("dich", "demp.mod"))) {
    info <- paste(cs$named, method[[1]], ncol(cs$p))
    at <- which(colSums(cs$p) < 1)
    expect_length(at, 1)
    expect_warning(h <- merge_hierarchy(cs$p, method[[1]], method[[2]], min_mass = 1),
                   sprintf("^Component %s of `x` left out: its posterior mass", cs$named),
                   info = info)
    kept <- cs$p[, -at, drop = FALSE]
    want <- suppressWarnings(merge_hierarchy(kept, method[[1]], method[[2]], min_mass = 0))
    for (part in c("levels", "merges", "posterior", "n_components"))
      expect_identical(h[[part]], want[[part]], info = paste(info, part))
    expect_identical(h$components, component_names(cs$p)[-at], info = info)
    expect_identical(h$left_out, cs$named, info = info)
    expect_identical(h$kept_columns, setdiff(seq_len(ncol(cs$p)), at), info = info)
    # an observation goes to the most probable kept cluster, whatever the
    # left-out column held of its row
    expect_identical(classify(h, 2), classify(want, 2), info = info)
    expect_identical(unname(classify(h, ncol(kept))), max.col(kept, "first"), info = info)
    expect_match(capture.output(print(h))[[3]],
                 sprintf("^Left out, a posterior mass below 1: component %s$", cs$named))
  }
  # min_mass = 0 keeps every column; so does min_mass = 1 where all hold
  # one observation's mass, without a trace of the rule
  every <- merge_hierarchy(cases[[1]]$p, min_mass = 0)
  expect_identical(every$n_components, 7L)
  expect_null(every$left_out)
  plain <- merge_hierarchy(base, min_mass = 1)
  expect_identical(plain[names(plain) != "call"],
                   merge_hierarchy(base, min_mass = 0)[names(plain) != "call"])
  expect_false(any(grepl("Left out", capture.output(print(plain)))))
  # by default a posterior given as a matrix or data frame keeps the columns
  # its user chose, as min_mass = 0 does; a list with `z`, a fit's
  # parameters, leaves out the light one
  light <- cases[[3]]$p
  defaults <- list(matrix = list(x = light, k = 7L), frame = list(x = as.data.frame(light), k = 7L),
                   z = list(x = list(pro = colMeans(light), mean = as.double(1:7),
                                     sigma = rep(1, 7), z = light), k = 6L))
  for (name in names(defaults)) {
    d <- defaults[[name]]
    if (d$k == 7L) {
      expect_no_warning(h <- merge_hierarchy(d$x))
      expect_identical(h$merges, merge_hierarchy(light, min_mass = 0)$merges,
                       info = name)
    } else {
      expect_warning(h <- merge_hierarchy(d$x), "^Component Z of `x` left out", info = name)
    }
    expect_identical(h$n_components, d$k, info = name)
  }
})

test_that("what is left out goes with the log posterior, the fit and the custom criteria", {
  p <- with_light_column(hierarchy_fixtures$random_6, 2, 0)
  p[, 2] <- 1e-3
  p <- p / rowSums(p)
  L <- log(p)
  expect_warning(h <- merge_hierarchy(p, "cnst", "coda", log_posterior = L, min_mass = 1),
                 "Component 2 ")
  want <- merge_hierarchy(p[, -2], "cnst", "coda", log_posterior = L[, -2] - log(rowSums(p[, -2])),
                          min_mass = 0)
  expect_identical(h$log_posterior, L[, -2])
  expect_identical(h$merges$first, want$merges$first)
  expect_identical(h$merges$second, want$merges$second)
  # a score written in R sees the kept columns alone
  seen <- 0L
  entr <- function(p, a, b) {
    seen <<- max(seen, ncol(p))
    rep(0, nrow(p))
  }
  expect_warning(merge_hierarchy(p, "cnst", entr, min_mass = 1), "Component 2 ")
  expect_identical(seen, 6L)
  # a Gaussian fit whose far, tiny component no observation belongs to
  set.seed(3)
  x <- c(rnorm(30), rnorm(30, 6))
  fit <- list(pro = c(0.5, 0.5 - 1e-12, 1e-12), mean = c(0, 6, 60), sigma = c(1, 1, 1), data = x)
  expect_warning(hf <- merge_hierarchy(fit), "^Component 3 of `x` left out")
  expect_identical(hf$n_components, 2L)
  expect_identical(predict(hf, newdata = x, k = 2), classify(hf, 2))
})

test_that("min_mass must be a number of at least 0, and some component must reach it", {
  p <- hierarchy_fixtures$random_6
  for (bad in list(-1, NA_real_, Inf, "1", c(1, 2), numeric(0))) {
    expect_error(merge_hierarchy(p, min_mass = bad),
                 "`min_mass` must be one finite number of at least 0 (0 keeps every component), not",
                 fixed = TRUE, info = deparse(bad))
  }
  expect_error(merge_hierarchy(p, min_mass = 100),
               "`x` must have a component whose posterior mass (its column's sum) is at least `min_mass` = 100; none of its 6 has.",
               fixed = TRUE)
  # one component kept: the hierarchy of that one
  one <- suppressWarnings(merge_hierarchy(cbind(a = c(0.9, 1, 1), b = c(0.1, 0, 0)), min_mass = 1))
  expect_identical(one$n_components, 1L)
  expect_identical(one$left_out, "b")
  expect_identical(classify(one, 1), rep(1L, 3))
  # the values are checked before anything is left out
  bad <- with_light_column(p, 2, 0)
  bad[3, 4] <- NaN
  expect_error(expect_no_warning(merge_hierarchy(bad, min_mass = 1)), "row 3, column 4")
  # a sparse posterior keeps its columns, by default and at 0 alone
  sparse <- Matrix::Matrix(with_light_column(p, 2, 0), sparse = TRUE)
  expect_identical(merge_hierarchy(sparse)$n_components, 7L)
  expect_error(merge_hierarchy(sparse, min_mass = 1), "`min_mass` goes with a dense `x`", fixed = TRUE)
  g <- list(pro = c(0.5, 0.5), mean = c(0, 5), sigma = c(1, 1))
  expect_error(merge_hierarchy(g, criterion = "bhat", min_mass = 0),
               "`min_mass` goes with a hierarchy of `weight` and `score`")
})

test_that("a flexmix fit whose component was emptied merges the others", {
  skip_if_not_installed("flexmix")
  set.seed(2)
  d <- data.frame(y = c(rnorm(40), rnorm(40, 5)))
  # EM started with a third component of almost no mass keeps it that way
  start <- cbind(rep(c(1, 0), each = 40), rep(c(0, 1), each = 40), 1e-4)
  fit <- flexmix::flexmix(y ~ 1, data = d, k = 3, cluster = start / rowSums(start),
                          control = list(minprior = 0))
  z <- flexmix::posterior(fit)
  expect_lt(sum(z[, 3]), 1)
  expect_warning(h <- merge_hierarchy(fit), "^Component 3 of `x` left out")
  expect_identical(h$n_components, 2L)
  expect_identical(classify(h, 2), max.col(z[, 1:2], "first"))
  new <- data.frame(y = c(-1, 2.4, 6))
  expect_identical(unname(predict(h, newdata = new, k = 2)),
                   predict(h, posterior = flexmix::posterior(fit, newdata = new), k = 2))
})
