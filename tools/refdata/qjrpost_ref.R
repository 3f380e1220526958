# Reference values of the posterior, limit and error-limit routines of regression scoring,
# computed independently here.  Run: Rscript tools/refdata/qjrpost_ref.R
options(digits = 17)
# A cumulative logit model with three levels: cut points -0.5 and 1.0, one slope 0.8 at x = 1.5,
# and a covariance over (cut0, cut1, slope).
cuts <- c(-0.5, 1.0); b <- 0.8; x <- 1.5
C <- matrix(c(0.04, 0.01, 0.002,
              0.01, 0.05, 0.003,
              0.002, 0.003, 0.01), 3, 3)
z <- qnorm(0.975)
F <- plogis; f <- dlogis
eta <- b * x
c0 <- F(cuts[1] + eta); c1 <- F(cuts[2] + eta)
d0 <- f(cuts[1] + eta); d1 <- f(cuts[2] + eta)
p <- c(c0, c1 - c0, 1 - c1)
G <- rbind(c(d0, 0, d0 * x), c(-d0, d1, (d1 - d0) * x), c(0, -d1, -d1 * x))
se <- z * sqrt(diag(G %*% C %*% t(G)))
cat("cumulative p", p, "\n")
cat("cumulative lower", pmax(0, p - se), "\n")
cat("cumulative upper", pmin(1, p + se), "\n")
# The binary probit model: cut 0.2, slopes (0.5, -1) at x = (1, 2); covariance over (cut, b1, b2).
Cb <- matrix(c(0.02, 0.001, 0.0, 0.001, 0.03, 0.004, 0.0, 0.004, 0.05), 3, 3)
xb <- c(1, 2); t <- 0.2 + sum(c(0.5, -1) * xb)
g <- c(1, xb); s <- z * sqrt(drop(t(g) %*% Cb %*% g))
cat("binary p0", pnorm(t), "lower0", pnorm(t - s), "upper0", pnorm(t + s), "\n")
# A generalised logit with three levels, reference level 2 (last): intercepts (0.3, -0.2), one
# column with slopes (0.7, -0.4) at x = 2.  Parameter order: a0, a1, b0, b1.
a <- c(0.3, -0.2); bs <- c(0.7, -0.4); xg <- 2
e <- c(a + bs * xg, 0); pg <- exp(e) / sum(exp(e))
Cg <- matrix(0, 4, 4); diag(Cg) <- c(0.05, 0.06, 0.01, 0.02); Cg[1, 3] <- Cg[3, 1] <- 0.004
Cg[2, 4] <- Cg[4, 2] <- -0.003; Cg[1, 2] <- Cg[2, 1] <- 0.01
lo <- hi <- numeric(3)
for (i in 1:3) {
  gr <- numeric(4)
  for (l in 1:2) {
    fct <- pg[i] * ((i == l) - pg[l])
    gr[l] <- fct; gr[2 + l] <- fct * xg
  }
  sd <- z * sqrt(drop(t(gr) %*% Cg %*% gr))
  lo[i] <- max(0, pg[i] - sd); hi[i] <- min(1, pg[i] + sd)
}
cat("glogit p", pg, "\n"); cat("glogit lower", lo, "\n"); cat("glogit upper", hi, "\n")
# Limits of the average squared error: moments of the squared errors, n = 200.
mu <- 1.3; m2 <- 4.1; m3 <- 19.5; n <- 200
v <- m2 - mu^2; g3 <- (m3 - 3 * m2 * mu + 2 * mu^3) / (v * sqrt(v))
k <- mu^2 / v; if (g3 > 0) k <- min(k, 4 / g3^2)
nu <- 2 * k * n; cc <- (mu / k) * 0.5 / n
cat("tase", qchisq(0.025, nu) * cc, qchisq(0.975, nu) * cc, "\n")
cat("links", pnorm(0.3), dnorm(0.3), 1 - exp(-exp(0.2)), exp(0.2) * exp(-exp(0.2)), plogis(-1.2), dlogis(-1.2), "\n")
# Prior-adjusted posteriors p' = r p / sum(r p), r = new / training prior, and their limits by the
# delta method with gradients by central differences.
newp <- c(0.2, 0.3, 0.5); trainp <- c(0.5, 0.3, 0.2); r <- newp / trainp
adj <- function(p) r * p / sum(r * p)
grad <- function(fun, th) sapply(seq_along(th), function(i) {
  h <- 1e-6; u <- th; l <- th; u[i] <- u[i] + h; l[i] <- l[i] - h; (fun(u) - fun(l)) / (2 * h)
})
limits <- function(fun, th, C) {
  pa <- fun(th); G <- grad(fun, th); sd <- z * sqrt(diag(G %*% C %*% t(G)))
  list(p = pa, lo = pmax(0, pa - sd), hi = pmin(1, pa + sd))
}
glp <- function(th) { e <- c(th[1:2] + th[3:4] * xg, 0); adj(exp(e) / sum(exp(e))) }
L <- limits(glp, c(a, bs), Cg)
cat("adjusted glogit p", L$p, "\n"); cat("adjusted glogit lower", L$lo, "\n"); cat("adjusted glogit upper", L$hi, "\n")
cup <- function(th) { c0 <- F(th[1] + th[3] * x); c1 <- F(th[2] + th[3] * x); adj(c(c0, c1 - c0, 1 - c1)) }
L <- limits(cup, c(cuts, b), C)
cat("adjusted cumulative p", L$p, "\n"); cat("adjusted cumulative lower", L$lo, "\n"); cat("adjusted cumulative upper", L$hi, "\n")
