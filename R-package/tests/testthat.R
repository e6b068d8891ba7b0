library(testthat)
library(cohmix)

test_check("cohmix")
