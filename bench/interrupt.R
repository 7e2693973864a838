# The parent's side of an interrupt latency run: `child` (a callr process)
# runs a call and, from its interrupt handler, writes the time to `dir`'s
# "prompt" and returns the engine workspaces left alive. Sends SIGINT
# `delay` seconds on and returns the seconds from the signal to the prompt
# (NA when the call ended first) and that count.
signal_child <- function(child, dir, delay) {
  Sys.sleep(delay)
  sent <- as.numeric(Sys.time())
  child$interrupt()
  child$wait(60000)
  prompt <- file.path(dir, "prompt")
  latency <- if (file.exists(prompt)) as.numeric(readLines(prompt)) - sent else NA
  live <- tryCatch(child$get_result(), error = function(e) NA)
  if (child$is_alive()) child$kill()
  list(latency = latency, live = live)
}
