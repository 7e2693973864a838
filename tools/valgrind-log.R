# Reads valgrind memcheck logs, one per process: counts the errors and the
# bytes definitely lost, and names the losses whose allocation stack passes
# through the package. Exits non-zero on any error or any such loss.
args <- commandArgs(trailingOnly = TRUE)
read_log <- function(file) {
  lines <- sub("^==[0-9]+== ?", "", readLines(file, warn = FALSE))
  if (!any(grepl("^ERROR SUMMARY:", lines))) stop("no ERROR SUMMARY in ", file, ": did valgrind finish?")
  c(lines, "")
}
lines <- unlist(lapply(args, read_log))

errors <- as.numeric(sub("^ERROR SUMMARY: ([0-9]+) errors.*", "\\1",
                         grep("^ERROR SUMMARY:", lines, value = TRUE)))

# A loss record runs from its heading to the next empty line.
heads <- grep("are definitely lost in loss record", lines)
ends <- vapply(heads, function(h) {
  blank <- which(lines == "" & seq_along(lines) > h)
  if (length(blank)) blank[1] - 1L else length(lines)
}, integer(1))
records <- Map(function(h, e) lines[h:e], heads, ends)
ours <- Filter(function(r) any(grepl("kelvra\\.so|kelvra::|kelvra_", r)), records)
bytes <- function(rs) {
  sum(vapply(rs, function(r) as.numeric(gsub(",", "", sub("^([0-9,]+) bytes.*", "\\1", r[1]))),
             numeric(1)))
}

for (r in ours) cat(r, "", sep = "\n")
cat(sprintf("valgrind errors: %d\n", sum(errors)))
cat(sprintf("definitely lost: %.0f bytes in all, %.0f bytes from the package\n",
            bytes(records), bytes(ours)))
quit(status = if (sum(errors) > 0 || length(ours) > 0) 1 else 0)
