# Fixtures with exact zeros exercise the log-ratio scores' infinities on
# purpose; the warning of zeros is tested in test-zeros.R alone.
options(kelvra.warn_zeros = FALSE)
