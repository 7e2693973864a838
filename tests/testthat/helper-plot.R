# What `expr` drew on a null device: the graphics calls of the recorded plot,
# each list(name, args), in their order.
drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(op) {
    list(name = op[[2]][[1]]$name, args = op[[2]][-1])
  })
}

# The arguments of every call to `name` among `ops`.
calls_to <- function(ops, name) {
  lapply(Filter(function(op) identical(op$name, name), ops), `[[`, "args")
}
