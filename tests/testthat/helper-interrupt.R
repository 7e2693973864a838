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
