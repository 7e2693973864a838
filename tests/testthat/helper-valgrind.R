# valgrind runs every thread on one core, tens of times slower than a plain
# run, and finds a memory fault in a kernel on any one pair that uses it: the
# longest tables of method pairs run there on one pair of each kernel.
under_valgrind <- function() grepl("vgpreload", Sys.getenv("LD_PRELOAD"))

pairs_to_run <- function() {
  all <- seq_len(nrow(method_pairs))
  if (!under_valgrind()) return(all)
  kernels <- c("cnst entr", "prop coda", "dich entr", "cnst demp", "prop demp", "dich demp",
               "dich coda.norm", "prop prop")
  all[paste(method_pairs$weight, method_pairs$score) %in% kernels]
}
