# Random R objects thrown at the native entry points. Every call must end in
# a value or an R error, leave its arguments exactly as they were and free
# every engine workspace; anything else is a failure, saved with its
# arguments so that fuzz_replay() can run it again. A crash cannot be saved
# afterwards, so the arguments of each call are written to `last_call`
# before it runs.
#
# Sourced by tests/testthat/test-fuzz.R (a short run) and tools/sanitize.sh
# (a long one); needs the installed package.

# The argument kinds of each entry point, in order.
fuzz_signatures <- c(
  stats::setNames(
    rep(list(c("row", "index", "index")), 9),
    c("omega_dich", "omega_prop", "omega_const", "lambda_prop", "lambda_codaNorm",
      "lambda_coda", "lambda_dempMod", "lambda_demp", "lambda_entropy")
  ),
  list(
    mergeComponents_mult = c("matrix", "index", "index"),
    mergeComponents = c("matrix", "index", "index"),
    get_hierarchical_partition_mult_fast = c("posterior", "weight", "score"),
    get_hierarchical_partition_cpp = c("posterior", "weight", "score"),
    merge_step_cpp = c("posterior", "weight", "score"),
    engine = c("posterior", "weight", "score", "mode", "threads")
  )
)

fuzz_names <- list(
  weight = c("cnst", "prop", "dich"),
  score = c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop"),
  mode = c("matrix", "sum", "product")
)

# Lengths around R's small-vector pools: up to 16 doubles live in R's own
# pages, where a read past the end goes unseen; 17 and more are allocated
# one by one, where a sanitizer sees it.
fuzz_lengths <- c(0:3, 16:18, 10000)

fuzz_specials <- c(NA, NaN, Inf, -Inf, 0, -0, 1, -1, 0.5, 1e-310, 1e-300, 1e300,
                   .Machine$double.xmax, 2^31, -2^31, .Machine$integer.max)

one_of <- function(x) x[[sample.int(length(x), 1)]]

fuzz_length <- function() {
  sample(fuzz_lengths, 1, prob = c(3, 3, 3, 3, 2, 2, 2, 0.3))
}

fuzz_doubles <- function(n, posterior = FALSE) {
  x <- if (posterior) stats::rexp(n) else stats::runif(n, -0.5, 1.5)
  if (n > 0 && stats::runif(1) < 0.4) {
    at <- sample.int(n, sample.int(min(n, 4), 1))
    x[at] <- sample(fuzz_specials, length(at), replace = TRUE)
  }
  if (n > 0 && posterior && stats::runif(1) < 0.3) x[sample.int(n, 1)] <- 0
  x
}

# The same numbers as another of R's numeric types (double most often),
# attributes kept.
fuzz_retype <- function(x) {
  y <- switch(sample(c("double", "double", "double", "integer", "logical", "complex", "raw"), 1),
    double = x,
    integer = suppressWarnings(as.integer(x * 10)),
    logical = x > 0.5,
    complex = complex(real = x, imaginary = if (stats::runif(1) < 0.5) numeric(length(x)) else x),
    raw = suppressWarnings(as.raw(abs(as.integer(x * 100)) %% 256L))
  )
  attributes(y) <- attributes(x)
  y
}

# Shapes of a matrix of n elements: 0 x k and k x 0 for none; a 10,000 one
# keeps few columns where the cost grows with K^2 or more.
fuzz_shape <- function(n, max_k) {
  if (n == 0) {
    k <- sample(c(0:3, 16:18), 1)
    return(if (stats::runif(1) < 0.5) c(0L, k) else c(k, 0L))
  }
  ks <- Filter(function(k) n %% k == 0 && k <= max_k, seq_len(min(n, 100)))
  if (n == 10000 && max_k >= 10000) ks <- c(ks, 5000, 10000)
  # two columns or more let the merges and searches run
  if (length(ks) > 1 && stats::runif(1) < 0.7) ks <- ks[-1]
  k <- one_of(ks)
  as.integer(c(n / k, k))
}

fuzz_matrix <- function(posterior, max_k) {
  shape <- fuzz_shape(fuzz_length(), max_k)
  x <- fuzz_doubles(prod(shape), posterior)
  m <- matrix(x, shape[1], shape[2])
  if (posterior && length(m)) m <- m / rowSums(m)
  if (stats::runif(1) < 0.2) m <- fuzz_retype(m)
  if (ncol(m) && stats::runif(1) < 0.1) dimnames(m) <- list(NULL, paste0("c", seq_len(ncol(m))))
  m
}

fuzz_index <- function(k) {
  if (k > 0 && stats::runif(1) < 0.9) {
    i <- sample.int(k, 1) - 1L
    return(switch(sample(c("int", "int", "double", "fraction", "logical"), 1),
      int = i,
      double = as.double(i),
      fraction = i + 0.75,
      logical = if (i <= 1) as.logical(i) else i
    ))
  }
  one_of(list(k, k + 1L, -1L, -1.5, -0.5, 1.9, NA, NA_integer_, NaN, Inf, -Inf,
              2^31, -2^31, .Machine$integer.max, -.Machine$integer.max, 1e300))
}

fuzz_name <- function(kind) {
  if (stats::runif(1) < 0.85) return(one_of(fuzz_names[[kind]]))
  one_of(list(one_of(unlist(fuzz_names)), toupper(one_of(fuzz_names[[kind]])),
              paste0(one_of(fuzz_names[[kind]]), " "), "", NA_character_,
              c(one_of(fuzz_names[[kind]]), one_of(fuzz_names[[kind]])),
              enc2native("pr\u00f6p")))
}

fuzz_threads <- function() {
  if (stats::runif(1) < 0.8) return(sample(list(1L, 2L, 3L, 4, TRUE), 1)[[1]])
  one_of(list(0L, -1L, NA, NaN, 1.5, 1e9, .Machine$integer.max, -.Machine$integer.max,
              2^31, Inf))
}

# Objects of every kind R has, made anew for each call (an ALTREP object
# that a call expanded would not stay compact).
fuzz_junk_kinds <- alist(
  NULL, NA, NA_integer_, NA_real_, NA_character_, NA_complex_, NaN, Inf, -Inf, -0,
  .Machine$integer.max, -.Machine$integer.max, 2^31, -2^31,
  "", strrep("x", 1e5), "g\u00e9n\u00e9ral \u6f22\u5b57", iconv("pr\u00f6p", "UTF-8", "latin1"),
  `Encoding<-`("\xff\xfe", "bytes"),
  as.raw(0:3), c(1 + 2i, NA, Inf), list(), list(1, "a", NULL),
  quote(f(x, 1)), as.name("x"), stats::as.formula("y ~ x", env = baseenv()),
  fuzz_closure, sum, fuzz_environment(), methods::new("externalptr"),
  factor(c("a", "b", "a")), data.frame(a = 1:3, b = c(0.1, 0.2, 0.7)),
  1:1e6, as.character(1:3),
  # structure() on a shared vector of 64 or more makes an ALTREP wrapper
  local({ x <- 1:100; structure(x, dim = c(4L, 25L)) }),
  local({ x <- stats::runif(120); structure(x, dim = c(40L, 3L)) }),
  matrix(numeric(0), 0, 3), matrix(numeric(0), 3, 0), array(stats::runif(24), c(2, 3, 4)),
  fuzz_forged_dim(matrix(0.25, 2, 3), c(2000L, 3000L)),
  fuzz_forged_dim(matrix(0.25, 2, 3), c(-2L, -3L)),
  fuzz_retype(fuzz_doubles(fuzz_length())),
  as.character(fuzz_doubles(fuzz_length())),
  as.list(fuzz_doubles(fuzz_length())),
  matrix(as.character(fuzz_doubles(4)), 2, 2),
  fuzz_matrix(stats::runif(1) < 0.5, 100)
)

fuzz_closure <- function(x) x
environment(fuzz_closure) <- baseenv()

fuzz_environment <- function() {
  e <- new.env(parent = emptyenv())
  e$x <- 1
  e
}

fuzz_junk <- function() eval(fuzz_junk_kinds[[sample.int(length(fuzz_junk_kinds), 1)]])

# A matrix whose "dim" disagrees with its length, as unserialize() can
# give back; R's own `dim<-` refuses to make one.
fuzz_forged_dim <- function(x, dim) {
  s <- rawToChar(serialize(x, NULL, ascii = TRUE))
  from <- paste0("\n13\n2\n", paste(dim(x), collapse = "\n"), "\n")
  to <- paste0("\n13\n2\n", paste(dim, collapse = "\n"), "\n")
  unserialize(charToRaw(sub(from, to, s, fixed = TRUE)))
}

# Arguments for one call; indices mostly fit the row or matrix given.
fuzz_args <- function(kinds, valid) {
  args <- vector("list", length(kinds))
  k <- 0L
  for (j in seq_along(kinds)) {
    kind <- kinds[j]
    if (stats::runif(1) >= valid) {
      args[j] <- list(fuzz_junk())
    } else {
      args[j] <- list(switch(kind,
        row = fuzz_retype(fuzz_doubles(fuzz_length(), stats::runif(1) < 0.5)),
        matrix = fuzz_matrix(stats::runif(1) < 0.5, 10000),
        posterior = fuzz_matrix(stats::runif(1) < 0.8, 100),
        index = fuzz_index(k),
        weight = , score = , mode = fuzz_name(kind),
        threads = fuzz_threads()
      ))
    }
    if (j == 1) {
      a <- args[[1]]
      k <- if (is.matrix(a)) ncol(a) else if (is.atomic(a)) length(a) else 0L
    }
  }
  # now and then a wrong number of arguments
  if (stats::runif(1) < 0.01) {
    args <- if (stats::runif(1) < 0.5) args[-length(args)] else c(args, list(0L))
  }
  args
}

fuzz_copy <- function(x) unserialize(serialize(x, NULL))

# Exactly equal, bit for bit; an environment by its contents.
fuzz_same <- function(x, y) {
  if (is.environment(x)) {
    return(is.environment(y) &&
      identical(as.list(x, all.names = TRUE, sorted = TRUE),
                as.list(y, all.names = TRUE, sorted = TRUE), num.eq = FALSE))
  }
  identical(x, y, num.eq = FALSE, single.NA = TRUE, attrib.as.set = FALSE)
}

fuzz_call <- function(entry, args, warn2 = FALSE) {
  old <- options(warn = if (warn2) 2 else 0)
  on.exit(options(old))
  call <- function() {
    do.call(".Call", c(list(paste0("kelvra_", entry)), args, list(PACKAGE = "kelvra")),
            quote = TRUE)
  }
  tryCatch(
    list(ok = TRUE, value = if (warn2) call() else suppressWarnings(call())),
    error = function(e) list(ok = FALSE, message = conditionMessage(e))
  )
}

# Runs `calls` calls, taking the entry points in turn. Returns one row per
# entry point: calls made, values returned, R errors, failures. The
# failures themselves are in attr(, "failures") and saved to save_dir.
fuzz_entry_points <- function(calls = 2000, seed = 1, valid = 0.9, warn2 = 0.1,
                              save_dir = tempdir(),
                              last_call = file.path(save_dir, "fuzz-last-call.rds"),
                              progress = 0) {
  if (exists(".Random.seed", globalenv())) {
    user_seed <- get(".Random.seed", globalenv())
    on.exit(assign(".Random.seed", user_seed, globalenv()))
  } else {
    on.exit(suppressWarnings(rm(".Random.seed", envir = globalenv())))
  }
  set.seed(seed)
  # R reports an unbalanced protection stack on its error stream only
  messages <- fuzz_capture_messages()
  on.exit(messages$close(), add = TRUE)
  # a fault of the fuzzer itself must still be seen
  withCallingHandlers(
    fuzz_loop(calls, seed, valid, warn2, save_dir, last_call, progress, messages),
    error = function(e) messages$close()
  )
}

fuzz_loop <- function(calls, seed, valid, warn2, save_dir, last_call, progress, messages) {
  live <- function() .Call("kelvra_live_workspaces", PACKAGE = "kelvra")
  live0 <- live()
  entries <- names(fuzz_signatures)
  tally <- data.frame(entry = entries, calls = 0L, values = 0L, errors = 0L,
                      failures = 0L, stringsAsFactors = FALSE)
  failures <- list()
  fail <- function(i, entry, args, w2, problem) {
    case <- list(entry = entry, args = args, warn2 = w2, seed = seed, call = i,
                 problem = problem)
    path <- file.path(save_dir, sprintf("fuzz-failure-%d-%d.rds", seed, i))
    saveRDS(case, path)
    failures[[length(failures) + 1]] <<- c(case[c("entry", "call", "problem")], file = path)
  }
  for (i in seq_len(calls)) {
    e <- (i - 1) %% length(entries) + 1
    entry <- entries[e]
    args <- fuzz_args(fuzz_signatures[[entry]], valid)
    w2 <- stats::runif(1) < warn2
    if (!is.null(last_call)) {
      saveRDS(list(entry = entry, args = args, warn2 = w2, seed = seed, call = i),
              last_call, compress = FALSE)
    }
    before <- lapply(args, fuzz_copy)
    res <- fuzz_call(entry, args, w2)
    tally$calls[e] <- tally$calls[e] + 1L
    if (res$ok) tally$values[e] <- tally$values[e] + 1L
    else tally$errors[e] <- tally$errors[e] + 1L
    changed <- which(!mapply(fuzz_same, args, before))
    problem <- c(
      if (length(changed)) sprintf("argument %s changed", paste(changed, collapse = ", ")),
      if (live() != live0) sprintf("%d engine workspaces left alive", live() - live0)
    )
    if (length(problem)) {
      tally$failures[e] <- tally$failures[e] + 1L
      fail(i, entry, args, w2, paste(problem, collapse = "; "))
    }
    if (progress > 0 && i %% progress == 0) {
      cat(sprintf("%d calls, %d failures\n", i, sum(tally$failures)))
    }
  }
  # A frame left by a long jump would keep Rcpp's RNG scope open, and the
  # next call would then neither read nor write .Random.seed.
  suppressWarnings(rm(".Random.seed", envir = globalenv()))
  .Call("kelvra_omega_const", 0.5, 0L, 0L, PACKAGE = "kelvra")
  if (!exists(".Random.seed", globalenv())) {
    failures[[length(failures) + 1]] <- list(entry = NA, call = NA,
                                             problem = "the RNG scope was left open")
  }
  imbalance <- grep("stack imbalance", messages$close(), value = TRUE)
  if (length(imbalance)) {
    failures[[length(failures) + 1]] <- list(entry = NA, call = NA,
                                             problem = paste(imbalance, collapse = "; "))
  }
  structure(tally, failures = failures)
}

# Sends R's error stream to a file until close(), which gives its lines
# back (nothing when another message sink is already active).
fuzz_capture_messages <- function() {
  if (sink.number(type = "message") != 2L) return(list(close = function() character()))
  path <- tempfile("fuzz-messages")
  con <- file(path, open = "wt")
  sink(con, type = "message")
  open <- TRUE
  list(close = function() {
    if (!open) return(character())
    open <<- FALSE
    sink(type = "message")
    close(con)
    lines <- readLines(path, warn = FALSE)
    unlink(path)
    lines
  })
}

# Runs a saved call again: its result, or the error it ends in.
fuzz_replay <- function(path) {
  case <- readRDS(path)
  fuzz_call(case$entry, case$args, case$warn2)
}
