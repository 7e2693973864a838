# The nine built-in methods as R functions: the package's plain reference,
# vectorised over the rows with the same IEEE operations in the same order as
# the core. With them, every hierarchy and criterion matrix must be the
# built-in one bit for bit.
reference_of <- function(name) getFromNamespace(paste0("reference_", name, "_of"), "kelvra")
r_weights <- sapply(c("cnst", "prop", "dich"), function(w) {
  force(w)
  function(p, a) reference_of("weight")(p, a, w)
}, simplify = FALSE)
r_scores <- sapply(c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop"), function(s) {
  force(s)
  function(p, a, b) reference_of("score")(p, a, b, s)
}, simplify = FALSE)

# Each built-in pair in three forms: function and function, name and
# function, function and name.
method_forms <- function(w, s) {
  list(both = list(r_weights[[w]], r_scores[[s]]),
       weight_named = list(w, r_scores[[s]]),
       score_named = list(r_weights[[w]], s))
}

# The result of `expr`, or its error message.
outcome <- function(expr) tryCatch(expr, error = conditionMessage)

# body(x, w, s, fw, fs, info) for every fixture, method pair and form
for_each_form <- function(fixtures, body) {
  for (fx in names(fixtures)) for (i in pairs_to_run()) {
    w <- method_pairs$weight[[i]]
    s <- method_pairs$score[[i]]
    forms <- method_forms(w, s)
    for (form in names(forms)) {
      body(fixtures[[fx]], w, s, forms[[form]][[1]], forms[[form]][[2]],
           sprintf("%s, %s/%s, %s", fx, w, s, form))
    }
  }
}

test_that("R versions of the built-ins give the engine's merges and matrices bit for bit", {
  # zeros, ties, NaN, Inf, extremes, no rows, one column
  for_each_form(posterior_fixtures(), function(p, w, s, fw, fs, info) {
    for (merge in c("sum", "product")) {
      expect_identical(outcome(custom_merges(p, fw, fs, merge)),
                       outcome(run_engine(p, w, s, merge, 1L)), info = paste(info, merge))
    }
    expect_identical(custom_matrix(p, fw, fs), run_engine(p, w, s, "matrix", 1L), info = info)
  })
})

test_that("merge_hierarchy() and criterion_matrix() take functions for the built-ins' results", {
  for_each_form(hierarchy_fixtures, function(x, w, s, fw, fs, info) {
    for (merge in c("sum", "product")) {
      built_in <- outcome(merge_hierarchy(x, w, s, merge = merge)[c("levels", "merges")])
      custom <- outcome(merge_hierarchy(x, fw, fs, merge = merge)[c("levels", "merges")])
      expect_identical(custom, built_in, info = paste(info, merge))
    }
    expect_identical(criterion_matrix(x, fw, fs), criterion_matrix(x, w, s), info = info)
  })
  # integer weights are numbers like any other
  x <- hierarchy_fixtures$random_6
  ones <- function(p, a) rep(1L, nrow(p))
  expect_identical(merge_hierarchy(x, ones, "coda")$merges, merge_hierarchy(x, "cnst", "coda")$merges)
})

test_that("every level calls each function once per pair, on one posterior per level", {
  x <- ui_random_posterior(30, 5, seed = 7)
  calls <- list()
  record <- function(fn, p, a, b = NA) {
    address <- tracemem(p)
    untracemem(p)
    calls[[length(calls) + 1]] <<- data.frame(fn = fn, k = ncol(p), a = a, b = b,
                                                address = address)
  }
  weight <- function(p, a) {
    record("weight", p, a)
    p[, a]
  }
  score <- function(p, a, b) {
    record("score", p, a, b)
    p[, b] / (p[, a] + p[, b])
  }
  for (merge in c("sum", "product")) {
    calls <- list()
    h <- merge_hierarchy(x, weight, score, merge = merge)
    log <- do.call(rbind, calls)
    expect_identical(h$merges, merge_hierarchy(x, "prop", "demp.mod", merge = merge)$merges)
    # all ordered pairs of every level; the weights once per first cluster
    expect_identical(as.vector(table(log$k[log$fn == "score"])), c(2L, 6L, 12L, 20L))
    expect_identical(as.vector(table(log$k[log$fn == "weight"])), 2:5)
    expect_false(anyDuplicated(log[log$fn == "score", c("k", "a", "b")]) > 0)
    expect_true(all(log$a[log$fn == "score"] != log$b[log$fn == "score"]))
    # one posterior object per level, the caller's own at the first
    expect_identical(as.vector(tapply(log$address, log$k, function(a) length(unique(a)))), rep(1L, 4))
    expect_identical(unique(log$address[log$k == 5]), tracemem(x))
    untracemem(x)
  }
  # the diagonal too in the criterion matrix
  calls <- list()
  criterion_matrix(x, weight, score)
  log <- do.call(rbind, calls)
  expect_identical(c(sum(log$fn == "weight"), sum(log$fn == "score")), c(5L, 25L))
  expect_identical(copies_of(x, merge_hierarchy(x, weight, score)), character(0))
})

test_that("the best pair is the first of the largest in scan order, NaN never wins", {
  # criterion of pair (a, b) at 3 clusters from a table; later levels all tie
  p <- ui_random_posterior(4, 3, seed = 1)
  cases <- list(
    list(table = matrix(0.5, 3, 3), first = c(1L, 2L)),
    list(table = rbind(c(0, NaN, 0.5), c(0.5, 0, 0.5), c(0.5, 0.5, 0)), first = c(1L, 3L)),
    list(table = rbind(c(0, 0.25, 0.25), c(0.5, 0, 0.25), c(0.5, 0.25, 0)), first = c(2L, 1L)),
    list(table = rbind(c(0, 1, 1), c(1, 0, Inf), c(Inf, 1, 0)), first = c(2L, 3L)),
    list(table = rbind(c(0, NaN, -Inf), c(-Inf, 0, 1), c(-.Machine$double.xmax, NaN, 0)),
         first = c(2L, 3L))
  )
  for (cs in cases) {
    score <- function(p, a, b) rep(if (ncol(p) == 3) cs$table[a, b] else 1, nrow(p))
    h <- merge_hierarchy(p, "cnst", score)
    expect_identical(unlist(h$merges[1, c("first", "second")], use.names = FALSE), cs$first)
    expect_identical(h$merges$criterion[[1]], cs$table[cs$first[[1]], cs$first[[2]]])
    expect_identical(unlist(h$merges[2, c("first", "second")], use.names = FALSE), 1:2)
  }
})

test_that("no comparable pair stops above two clusters and leaves NA for the last merge", {
  p <- ui_random_posterior(4, 3, seed = 1)
  none <- function(p, a, b) rep(NaN, nrow(p))
  expect_error(merge_hierarchy(p, "cnst", none), no_pair_message(3), fixed = TRUE)
  expect_identical(no_pair_message(3), outcome(run_engine(matrix(0, 1, 3), "cnst", "coda", "sum", 1L)))
  # -Inf at two clusters: joined all the same, without a criterion
  late <- function(p, a, b) rep(if (ncol(p) == 2) -Inf else a + b, nrow(p))
  h <- merge_hierarchy(p, "cnst", late)
  expect_identical(h$merges$criterion, c(5, NA))
  expect_identical(h$levels[[1]], list(1:3))
})

test_that("a bad value or an error from a function names the argument, the pair and the level", {
  x <- overlap_posterior
  lose_one <- function(p, a, b) p[-1, b]
  cases <- list(
    list(weight = "cnst", score = lose_one,
         msg = "`score` returned 5 values for the pair (1, 2) at 3 clusters; it must return one per observation, 6."),
    list(weight = function(p, a) 1, score = "entr",
         msg = "`weight` returned 1 value for the pair (1, 2) at 3 clusters; it must return one per observation, 6."),
    list(weight = function(p, a) p[, a] > 0.5, score = "entr",
         msg = "`weight` returned a logical vector of length 6 for the pair (1, 2) at 3 clusters; it must return a numeric vector, one value per observation (6)."),
    list(weight = "prop", score = function(p, a, b) NULL,
         msg = "`score` returned NULL for the pair (1, 2) at 3 clusters; it must return a numeric vector"),
    list(weight = "prop", score = function(p, a, b) as.list(p[, b]),
         msg = "`score` returned a list of length 6 for the pair (1, 2) at 3 clusters;"),
    list(weight = "prop", score = function(p, a, b) factor(p[, b]),
         msg = "`score` returned an object of class \"factor\" for the pair (1, 2) at 3 clusters;"),
    list(weight = "prop", score = function(p, a, b) if (a == 2 && b == 3) stop("no (2, 3)") else p[, b],
         msg = "`score` failed for the pair (2, 3) at 3 clusters: no (2, 3)"),
    list(weight = "prop", score = function(p, a, b) if (ncol(p) == 2) stop("too few") else p[, b],
         msg = "`score` failed for the pair (1, 2) at 2 clusters: too few"),
    list(weight = function(p) p[, 1], score = "entr",
         msg = "`weight` failed for the pair (1, 2) at 3 clusters: unused argument")
  )
  for (cs in cases) {
    expect_error(merge_hierarchy(x, cs$weight, cs$score), cs$msg, fixed = TRUE, info = cs$msg)
  }
  # the criterion matrix starts at the diagonal
  expect_error(criterion_matrix(x, "cnst", lose_one),
               "`score` returned 5 values for the pair (1, 1) at 3 clusters", fixed = TRUE)
  # a warning is the function's own business
  expect_warning(merge_hierarchy(x, "cnst", function(p, a, b) {
    if (ncol(p) == 3 && a == 1 && b == 2) warning("careful")
    p[, b]
  }), "careful")
})

test_that("a bad argument is described in one short line", {
  x <- overlap_posterior
  cases <- list(
    list(value = mean, text = "a function"),
    list(value = list(1, 2), text = "a list of length 2"),
    list(value = list("cnst"), text = "a list of length 1"),
    list(value = 1:1000, text = "a vector of length 1000"),
    list(value = NULL, text = "NULL"),
    list(value = data.frame(a = 1:3), text = "a data frame with 1 column"),
    list(value = new.env(), text = "an environment"),
    list(value = y ~ x, text = "an object of class \"formula\""),
    list(value = quote(a + b), text = "an object of type \"language\""),
    list(value = "two\nlines", text = "\"two\\nlines\""),
    list(value = strrep("x", 100), text = sprintf("\"%s...\"", strrep("x", 37))),
    list(value = 2.5, text = "2.5")
  )
  for (cs in cases) {
    expect_identical(describe(cs$value), cs$text)
    for (msg in c(outcome(merge_hierarchy(x, merge = cs$value)),
                  outcome(merge_hierarchy(x, threads = cs$value)),
                  outcome(cut_hierarchy(merge_hierarchy(x), cs$value)))) {
      expect_match(msg, paste0("not ", cs$text, "."), fixed = TRUE)
      expect_false(grepl("\n", msg), info = cs$text)
    }
  }
  expect_error(merge_hierarchy(x, weight = mean(1:3)),
               "`weight` must be one of \"cnst\", \"prop\", \"dich\", not 2. It may also be a function(p, a) that returns one weight per observation.",
               fixed = TRUE)
  expect_error(criterion_matrix(x, score = TRUE),
               "not TRUE. It may also be a function(p, a, b) that returns one score per observation.",
               fixed = TRUE)
})

test_that("print, summary, plots and trees name a function by what the caller wrote", {
  x <- overlap_posterior
  ratio <- function(p, a, b) p[, b] / (p[, a] + p[, b])
  h <- merge_hierarchy(x, "prop", ratio)
  expect_identical(h$score, ratio)
  expect_identical(h$weight, "prop")
  expect_identical(h$method_labels, c(weight = "prop", score = "ratio"))
  expect_identical(capture.output(print(h))[[2]], "weight \"prop\", score `ratio`, sum merge")
  expect_identical(attr(summary(h), "header")[[2]], "weight \"prop\", score `ratio`, sum merge")
  expect_identical(as.hclust(h)$method, "prop/ratio, sum merge")
  inline <- merge_hierarchy(x, function(p, a) p[, a]^2, "prop", merge = "product")
  expect_identical(capture.output(print(inline))[[2]],
                   "weight `function(p, a) p[, a]^2`, score \"prop\", product merge")
  long <- merge_hierarchy(x, function(p, a) {
    # a long body, on several lines
    rep(1, nrow(p)) + 0 * p[, a] + 0 * p[, a] + 0 * p[, a]
  })
  label <- long$method_labels[["weight"]]
  expect_identical(nchar(label), 60L)
  expect_match(label, "^function\\(p, a\\) \\{ .*\\.\\.\\.$")
  # the plots' titles
  titles <- function() {
    shown <- character()
    for (op in recordPlot()[[1]]) for (arg in op[[2]]) if (is.character(arg)) shown <- c(shown, arg)
    shown
  }
  pdf(NULL)
  on.exit(dev.off())
  dev.control("enable")
  for (type in c("tree", "criterion")) {
    plot(h, type = type)
    expect_true("weight \"prop\", score `ratio`, sum merge" %in% titles(), info = type)
  }
  # built-ins are told as before
  plain <- merge_hierarchy(x, "cnst", "entr")
  expect_identical(plain$method_labels, c(weight = "cnst", score = "entr"))
  expect_identical(as.hclust(plain)$method, "cnst/entr, sum merge")
})

test_that("a hierarchy of R functions stops at an interrupt between two calls", {
  skip_on_cran()
  skip_if_not_installed("callr")
  res <- interrupt_child(function(a, started, handled) {
    set.seed(1)
    x <- matrix(runif(100 * 40), 100, 40)
    x <- x / rowSums(x)
    # about a millisecond a call, some 20,000 calls: far longer than the test waits
    slow <- function(p, a, b) {
      started()
      for (i in 1:20000) NULL
      p[, b]
    }
    # no progress bar: an interrupt inside cli's own exit handler, which a
    # slow machine can reach, is cli's to report, not this test's subject
    big <- tryCatch(merge_hierarchy(x, "cnst", slow, progress = FALSE),
                    interrupt = function(e) "interrupted")
    list(big = big, small = nrow(merge_hierarchy(x[, 1:3], "cnst", slow, progress = FALSE)$merges))
  }, wait = 0.5)
  expect_true(res$alive_at_interrupt)
  expect_true(res$ended)
  expect_identical(res[c("big", "small")], list(big = "interrupted", small = 2L))
})
