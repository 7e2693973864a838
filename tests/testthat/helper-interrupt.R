# The one interrupt harness. Runs work(args, started, handled) in a child R
# process with kelvra loaded; `work` calls started() once its long call is
# under way and handled() in its interrupt handler. `wait` seconds after
# started(), the child gets SIGINT; started(wait) asks for that wait instead
# (a child that timed its machine). Returns what `work` returned, with
# `alive_at_interrupt`, `latency` (seconds from the signal to handled(), NA
# if never called) and `ended` (whether the child stopped within a minute
# of the signal). `work` sees nothing but its arguments. The child's cli
# ticks every 5 ms, so that a progress bar reports each stage of a call.
interrupt_child <- function(work, args = list(), wait = 0.5) {
  dir <- tempfile()
  dir.create(dir)
  environment(work) <- globalenv()
  child <- callr::r_bg(function(work, args, dir) {
    library(kelvra)
    started <- function(wait = NULL) {
      at <- file.path(dir, "started")
      if (file.exists(at)) return(invisible())
      writeLines(as.character(wait), paste0(at, ".new"))
      # whole, once the wait it asks for is written
      file.rename(paste0(at, ".new"), at)
    }
    handled <- function() {
      writeLines(format(as.numeric(Sys.time()), digits = 15), file.path(dir, "handled"))
    }
    work(args, started, handled)
  }, args = list(work = work, args = args, dir = dir),
  env = c(callr::rcmd_safe_env(), CLI_TICK_TIME = "5"))
  at <- file.path(dir, "started")
  for (i in 1:6000) if (!file.exists(at)) Sys.sleep(0.01)
  asked <- if (file.exists(at)) suppressWarnings(as.numeric(readLines(at))) else numeric()
  Sys.sleep(if (length(asked) == 1 && !is.na(asked)) asked else wait)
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
# it `wait` seconds in or, with `stage`, in the stage whose progress bar
# text matches that pattern ("First level", "Merge [0-9]", "Table"): the
# child reports the stage from the bar's first message in it and waits
# there, inside the call, for the signal, so that no machine is fast enough
# to finish the stage first. `got` is "interrupted" or "finished", `small`
# a short hierarchy made right after, `live` the engine workspaces left.
interrupt_call <- function(call, n, k, weight, score, threads = 1L, wait = 0.5, seed = 1,
                           stage = NULL) {
  interrupt_child(function(a, started, handled) {
    options(kelvra.progress = !is.null(a$stage), cli.progress_show_after = 0)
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
    at_stage <- function(m) {
      if (grepl(a$stage, conditionMessage(m))) {
        started(0)
        Sys.sleep(60)
      }
      invokeRestart("muffleMessage")
    }
    if (is.null(a$stage)) started()
    got <- tryCatch({
      if (is.null(a$stage)) run() else withCallingHandlers(run(), message = at_stage)
      "finished"
    }, interrupt = function(e) {
      handled()
      "interrupted"
    })
    small <- merge_hierarchy(a$small_posterior, threads = a$threads)$merges
    list(got = got, small = small, live = .Call("kelvra_live_workspaces", PACKAGE = "kelvra"))
  }, list(call = call, n = n, k = k, weight = weight, score = score, threads = threads,
          seed = seed, small_posterior = small_posterior, stage = stage), wait)
}
