# Every entry point against the plain reference (helper-reference.R), in one
# table of entry x fixture x method pair: an entry's result must be
# identical() to the reference result its `want` names.

plain <- function(x) unname(as.matrix(x))

# Each cell C(a, b) from the single-pair path.
single_pair_matrix <- function(P, w, s) {
  K <- ncol(P)
  if (K == 0) return(matrix(numeric(0), 0, 0))
  outer(seq_len(K) - 1L, seq_len(K) - 1L, Vectorize(function(a, b) {
    .Call("kelvra_confusion", P, a, b, w, s, PACKAGE = "kelvra")
  }))
}

hierarchy_of <- function(x, w, s, merge) {
  or_no_pair({
    h <- merge_hierarchy(x, w, s, merge = merge)
    list(levels = h$levels, merges = h$merges)
  })
}

engine_entry <- function(mode, threads) {
  list(run = function(x, w, s) or_no_pair(call_entry("engine", plain(x), w, s, mode, threads)),
       want = if (mode == "matrix") "matrix" else paste0(mode, "_steps"))
}

# The entry points that take any matrix, and those that take a posterior.
matrix_entries <- c(
  list(
    merge_step = list(run = function(x, w, s) call_entry("merge_step_cpp", plain(x), w, s),
                      want = "matrix"),
    single_pair = list(run = function(x, w, s) single_pair_matrix(plain(x), w, s), want = "matrix"),
    builder_sum = list(run = function(x, w, s) {
      or_no_pair(call_entry("get_hierarchical_partition_cpp", plain(x), w, s))
    }, want = "sum_partitions"),
    builder_product = list(run = function(x, w, s) {
      or_no_pair(call_entry("get_hierarchical_partition_mult_fast", plain(x), w, s))
    }, want = "product_partitions")
  ),
  unlist(lapply(c("matrix", "sum", "product"), function(mode) {
    entries <- lapply(1:4, function(threads) engine_entry(mode, threads))
    setNames(entries, sprintf("engine_%s_%d_threads", mode, 1:4))
  }), recursive = FALSE)
)
posterior_entries <- list(
  criterion_matrix = list(run = criterion_matrix, want = "named_matrix"),
  merge_hierarchy_sum = list(run = function(x, w, s) hierarchy_of(x, w, s, "sum"),
                             want = "sum_hierarchy"),
  merge_hierarchy_product = list(run = function(x, w, s) hierarchy_of(x, w, s, "product"),
                                 want = "product_hierarchy")
)
entries <- c(matrix_entries, posterior_entries)

# The fixtures, each with the entries and method pairs it runs on. Those
# that are not posteriors (NaN, Inf, negative values, no rows, rows that do
# not sum to one) go to the entries that take any matrix.
entry_table <- function() {
  all_pairs <- seq_len(nrow(method_pairs))
  row <- function(x, entries, pairs = all_pairs) {
    list(x = x, entries = names(entries), pairs = pairs)
  }
  fx <- posterior_fixtures()
  posteriors <- c(fx[c("random", "zeros", "tied")], hierarchy_fixtures,
                  list(no_last_pair = no_last_pair))
  others <- fx[setdiff(names(fx), names(posteriors))]
  c(
    lapply(posteriors, row, entries = entries),
    lapply(others, row, entries = matrix_entries),
    list(
      level_to_level = row(level_to_level_fixture(), matrix_entries, pairs_to_run()),
      settled_rows = row(settled_rows_fixture(), matrix_entries, pairs_to_run()),
      threaded = row(threaded_fixture(), matrix_entries)
    )
  )
}

test_that("every entry point gives the plain reference's result on every fixture and pair", {
  table <- entry_table()
  for (fx in names(table)) for (m in table[[fx]]$pairs) {
    x <- table[[fx]]$x
    w <- method_pairs$weight[[m]]
    s <- method_pairs$score[[m]]
    want <- reference_results(x, w, s)
    for (e in table[[fx]]$entries) {
      expect_identical(entries[[e]]$run(x, w, s), get(entries[[e]]$want, envir = want),
                       info = sprintf("%s, %s/%s, %s", fx, w, s, e))
    }
  }
})

test_that("the fixtures meet what they are for", {
  # the first product merge leaves rows whose maximum is no longer where it was
  P <- settled_rows_fixture()
  first <- ref_best(P, "dich", "entr")$pair
  joined <- P[, first[1] + 1] * P[, first[2] + 1]
  held <- max.col(P, ties.method = "first") %in% (first + 1)
  expect_true(sum(held & joined < apply(P, 1, max)) >= 10)
  # a level of three or more clusters without a comparable pair (zeros under
  # the log ratios), and a last pair without one
  zeros <- posterior_fixtures()$zeros
  expect_identical(reference("merges")(zeros, "cnst", "coda", FALSE), "no pair")
  last <- utils::tail(ref_levels_and_merges(no_last_pair, "dich", "coda")$merges$criterion, 1)
  expect_true(is.na(last))
})
