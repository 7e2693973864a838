# Runs a long hierarchy in a child R process, sends it SIGINT once it has
# started, and returns what the child saw: `big` ("interrupted" when R
# reported the interrupt), `small` (a short call made after it in the same
# process), `live` (engine workspaces left alive) and `ended` (whether the
# child stopped within a minute of the interrupt).
interrupt_hierarchy <- function(n, k, weight, score, seed = 1, wait = 1) {
  started <- tempfile()
  child <- callr::r_bg(function(started, n, k, weight, score, seed) {
    library(kelvra)
    set.seed(seed)
    P <- matrix(runif(n * k), n, k)
    file.create(started)
    big <- tryCatch(
      .Call("kelvra_get_hierarchical_partition_cpp", P, weight, score, PACKAGE = "kelvra"),
      interrupt = function(e) "interrupted"
    )
    small <- .Call("kelvra_get_hierarchical_partition_cpp", diag(3) / 2 + 0.1, "cnst", "entr",
                   PACKAGE = "kelvra")
    list(big = big, small = small, live = .Call("kelvra_live_workspaces", PACKAGE = "kelvra"))
  }, args = list(started = started, n = n, k = k, weight = weight, score = score, seed = seed))
  for (i in 1:600) if (!file.exists(started)) Sys.sleep(0.1)
  Sys.sleep(wait)
  alive <- child$is_alive()
  child$interrupt()
  child$wait(60000)
  ended <- !child$is_alive()
  if (!ended) child$kill()
  c(child$get_result(), list(alive_at_interrupt = alive, ended = ended))
}

small_posterior <- rbind(c(0.6, 0.3, 0.1), c(0.2, 0.5, 0.3), c(0.1, 0.2, 0.7))

# Calls `call` ("merge_hierarchy", "criterion_matrix" or "design", the
# design builder's entry point) on a random n x k posterior in a child R
# process and interrupts it `wait` seconds in. Returns what the child saw:
# `got` ("interrupted" or "finished"), `latency` (seconds from the signal to
# its interrupt handler), `live` (engine workspaces left), `small` (a short
# hierarchy made right after) and `ended`.
interrupt_call <- function(call, n, k, weight, score, threads = 1L, wait = 0.5, seed = 1) {
  dir <- tempfile()
  dir.create(dir)
  child <- callr::r_bg(function(call, n, k, weight, score, threads, seed, dir,
                                small_posterior) {
    library(kelvra)
    options(kelvra.progress = FALSE)
    set.seed(seed)
    P <- matrix(runif(n * k), n, k)
    P <- P / rowSums(P)
    run <- switch(call,
      merge_hierarchy = function() merge_hierarchy(P, weight, score, threads = threads),
      criterion_matrix = function() criterion_matrix(P, weight, score, threads = threads),
      design = function() {
        .Call("kelvra_get_hierarchical_partition_cpp", P, weight, score, PACKAGE = "kelvra")
      }
    )
    file.create(file.path(dir, "started"))
    got <- tryCatch({
      run()
      "finished"
    }, interrupt = function(e) {
      writeLines(format(as.numeric(Sys.time()), digits = 15), file.path(dir, "handled"))
      "interrupted"
    })
    small <- merge_hierarchy(small_posterior, threads = threads)$merges
    list(got = got, small = small, live = .Call("kelvra_live_workspaces", PACKAGE = "kelvra"))
  }, args = list(call = call, n = n, k = k, weight = weight, score = score,
                 threads = threads, seed = seed, dir = dir, small_posterior = small_posterior))
  for (i in 1:600) if (!file.exists(file.path(dir, "started"))) Sys.sleep(0.05)
  Sys.sleep(wait)
  sent <- as.numeric(Sys.time())
  child$interrupt()
  child$wait(60000)
  ended <- !child$is_alive()
  if (!ended) child$kill()
  handled <- file.path(dir, "handled")
  latency <- if (file.exists(handled)) as.numeric(readLines(handled)) - sent else NA
  c(child$get_result(), list(latency = latency, ended = ended))
}
