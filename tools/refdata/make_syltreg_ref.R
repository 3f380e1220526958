# Reference values of the node regression tests (syl/tasks/syltreg_test.cpp): a weighted least
# squares of y on x2 and on x3 over one node's rows, the weight being frequency x multiplier.
y  <- c(3.1, 4.7, 2.2, 6.0, 5.5, 7.9, 4.1, 6.6)
f  <- c(1, 2, 1, 3, 1, 2, 1, 1)
m  <- c(1, 1, 2, 1, 1, 1, 1, 1)
x2 <- c(1.0, 2.0, 0.5, 3.0, 2.5, 4.0, 1.5, 3.5)
x3 <- c(5, 1, 4, 2, 7, 3, 6, 0)
w  <- f * m
show <- function(fit) {
  r <- residuals(fit)
  cat(sprintf("%.17g", c(coef(fit), sum(w * r^2) / sum(w), sum(w))), sep = "\n")
}
show(lm(y ~ x2, weights = w))
show(lm(y ~ x3, weights = w))
