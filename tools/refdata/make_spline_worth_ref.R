# Reference values of the smoothing spline of a binned input and of the worth of a given rule.
# The spline follows the written formulas (band system of the second differences of the bin means)
# solved densely with solve(); the worths come from chisq.test and pchisq.
options(digits = 17)

spline_fit <- function(m, f, v, lambda) {
  n <- length(m)
  k <- n - 2
  r <- m[1:k] - 2 * m[2:(k + 1)] + m[3:(k + 2)]
  s <- 6 * lambda * v
  A <- matrix(0, k, k)
  for (i in 1:k) {
    A[i, i] <- s * (f[i] + 4 * f[i + 1] + f[i + 2]) + (if (i == 1 || i == k) 1 else 4)
    if (i < k) {
      A[i, i + 1] <- s * -2 * (f[i + 1] + f[i + 2]) + 1
      A[i + 1, i] <- A[i, i + 1]
    }
    if (i + 1 < k) {
      A[i, i + 2] <- s * f[i + 2]
      A[i + 2, i] <- A[i, i + 2]
    }
  }
  g <- solve(A, r)
  y <- m
  for (j in 2:(n - 1)) {
    d <- 2 * g[j - 1]
    if (j >= 3) d <- d - g[j - 2]
    if (j <= n - 2) d <- d - g[j]
    y[j] <- m[j] + d * 2 * lambda / f[j]
  }
  y
}

# Rows (x, y) of the spline fixture: bins x = 0..4.
x <- c(0, 0, 1, 2, 2, 2, 3, 3, 4)
y <- c(1, 3, 5, 2, 4, 6, 8, 6, 3)
m <- as.vector(tapply(y, x, mean))
f <- as.vector(table(x))
v <- sum((y - mean(y))^2) / length(y)
cat("variance", format(v, digits = 17), "\n")
for (l in c(1, 0.2, 0.04, 0.008, 0.0016)) cat("lambda", l, ":", format(spline_fit(m, f, v, l), digits = 17), "\n")
# Three bins (1, 3, 2), frequencies (1, 2, 1), variance 1, lambda 1.
cat("three bins", format(spline_fit(c(1, 3, 2), c(1, 2, 1), 1, 1), digits = 17), "\n")

# Worth of a two-branch rule on a 2 x 2 table with 30, 10 / 10, 30 rows.
tab <- matrix(c(30, 10, 10, 30), 2)
chi <- unname(chisq.test(tab, correct = FALSE)$statistic)
cat("chisq", format(chi, digits = 17), "logworth", format(-log10(pchisq(chi, 1, lower.tail = FALSE)), digits = 17), "\n")
# A 3 x 2 table (three branches): 20, 5 / 10, 10 / 5, 20.
tab3 <- matrix(c(20, 10, 5, 5, 10, 20), 3)
chi3 <- unname(chisq.test(tab3, correct = FALSE)$statistic)
cat("chisq3", format(chi3, digits = 17), "logworth3", format(-log10(pchisq(chi3, 2, lower.tail = FALSE)), digits = 17), "\n")
# The same table with 10 further class-1 rows that the rule skips (no input value): the node's class
# weights (40, 50) against the table's (40, 40) give the class columns the factors
# (80/90) x 40/40 and (80/90) x 50/40 before the chi-square.
f <- c(80 / 90 * 40 / 40, 80 / 90 * 50 / 40)
tabf <- tab %*% diag(f)
chif <- unname(chisq.test(tabf, correct = FALSE)$statistic)
cat("chisq with factors", format(chif, digits = 17), "\n")
# An interval target: y = 1, 2, 3 left of the cut and 5, 6, 7 right of it.
yi <- c(1, 2, 3, 5, 6, 7)
b <- factor(c(1, 1, 1, 2, 2, 2))
a <- anova(lm(yi ~ b))
Fv <- a$`F value`[1]
cat("F", format(Fv, digits = 17), "logworth", format(-log10(pf(Fv, 1, 4, lower.tail = FALSE)), digits = 17), "\n")
