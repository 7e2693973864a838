library(testthat)
library(kelvra)

test_check("kelvra")
