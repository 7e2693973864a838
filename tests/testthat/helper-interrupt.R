# The one interrupt harness. Runs work(args, started, handled) in a child R
# process with kelvra loaded; `work` calls started() once its long call is
# under way and handled() in its interrupt handler. `wait` seconds after
# started(), the child gets SIGINT. Returns what `work` returned, with
# `alive_at_interrupt`, `latency` (seconds from the signal to handled(), NA
# if never called) and `ended` (whether the child stopped within a minute
# of the signal). `work` sees nothing but its arguments.
interrupt_child <- function(work, args = list(), wait = 0.5) {
  dir <- tempfile()
  dir.create(dir)
  environment(work) <- globalenv()
  child <- callr::r_bg(function(work, args, dir) {
    library(kelvra)
    started <- function() if (!file.exists(file.path(dir, "started"))) file.create(file.path(dir, "started"))
    handled <- function() {
      writeLines(format(as.numeric(Sys.time()), digits = 15), file.path(dir, "handled"))
    }
    work(args, started, handled)
  }, args = list(work = work, args = args, dir = dir))
  for (i in 1:1200) if (!file.exists(file.path(dir, "started"))) Sys.sleep(0.05)
  Sys.sleep(wait)
  alive <- child$is_alive()
  sent <- as.numeric(Sys.time())
  child$interrupt()
  child$wait(60000)
  ended <- !child$is_alive()
  if (!ended) child$kill()
  handled <- file.path(dir, "handled")
  latency <- if (file.exists(handled)) as.numeric(readLines(handled)) - sent else NA
  c(child$get_result(), list(alive_at_interrupt = alive, latency = latency, ended = ended))
}

# A long hierarchy by the design builder's entry point, on a random n x k
# matrix, interrupted once started. `big` is "interrupted" when R reported
# the interrupt, `small` a short call made after it in the same process and
# `live` the engine workspaces left alive.
interrupt_hierarchy <- function(n, k, weight, score, seed = 1, wait = 1) {
  interrupt_child(function(a, started, handled) {
    set.seed(a$seed)
    P <- matrix(runif(a$n * a$k), a$n, a$k)
    started()
    big <- tryCatch(
      .Call("kelvra_get_hierarchical_partition_cpp", P, a$weight, a$score, PACKAGE = "kelvra"),
      interrupt = function(e) "interrupted"
    )
    small <- .Call("kelvra_get_hierarchical_partition_cpp", diag(3) / 2 + 0.1, "cnst", "entr",
                   PACKAGE = "kelvra")
    list(big = big, small = small, live = .Call("kelvra_live_workspaces", PACKAGE = "kelvra"))
  }, list(n = n, k = k, weight = weight, score = score, seed = seed), wait)
}

small_posterior <- rbind(c(0.6, 0.3, 0.1), c(0.2, 0.5, 0.3), c(0.1, 0.2, 0.7))

# Calls `call` ("merge_hierarchy", "criterion_matrix" or "design", the
# design builder's entry point) on a random n x k posterior and interrupts
# it `wait` seconds in. `got` is "interrupted" or "finished", `small` a
# short hierarchy made right after, `live` the engine workspaces left.
interrupt_call <- function(call, n, k, weight, score, threads = 1L, wait = 0.5, seed = 1) {
  interrupt_child(function(a, started, handled) {
    options(kelvra.progress = FALSE)
    set.seed(a$seed)
    P <- matrix(runif(a$n * a$k), a$n, a$k)
    P <- P / rowSums(P)
    run <- switch(a$call,
      merge_hierarchy = function() merge_hierarchy(P, a$weight, a$score, threads = a$threads),
      criterion_matrix = function() criterion_matrix(P, a$weight, a$score, threads = a$threads),
      design = function() {
        .Call("kelvra_get_hierarchical_partition_cpp", P, a$weight, a$score, PACKAGE = "kelvra")
      }
    )
    started()
    got <- tryCatch({
      run()
      "finished"
    }, interrupt = function(e) {
      handled()
      "interrupted"
    })
    small <- merge_hierarchy(a$small_posterior, threads = a$threads)$merges
    list(got = got, small = small, live = .Call("kelvra_live_workspaces", PACKAGE = "kelvra"))
  }, list(call = call, n = n, k = k, weight = weight, score = score, threads = threads,
          seed = seed, small_posterior = small_posterior), wait)
}
