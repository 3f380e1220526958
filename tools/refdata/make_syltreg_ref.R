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
# A two-class target: the logistic node model has no intercept and takes the last class with weight
# as its reference, so the fit is the logit of class 0 on x2 alone; each row's weight is
# frequency x multiplier x its class's adjusted frequency.  Then the average squared error over
# both classes' probabilities.
cls <- c(0, 1, 0, 1, 1, 0, 1, 0)
fac <- c(0.8, 1.25)
wl  <- w * fac[cls + 1]
fit <- glm(I(cls == 0) ~ 0 + x2, family = binomial, weights = wl,
           control = glm.control(epsilon = 1e-15, maxit = 100))
p0 <- fitted(fit)
ase <- sum(wl * (((cls == 0) - p0)^2 + ((cls == 1) - (1 - p0))^2)) / sum(wl)
cat(sprintf("%.17g", c(coef(fit), ase, sum(wl))), sep = "\n")
