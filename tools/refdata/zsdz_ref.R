# Reference values of the standardisation estimators (subs/zsdz_test.cpp), computed independently
# in R: type-2 quantiles, mad(constant = 1), one-step Huber and biweight A-estimates, brute-force
# AGK pairs, brute-force shortest windows and the L(p) centre by optimize().
# Run: Rscript tools/refdata/zsdz_ref.R
options(digits = 17)
x15 <- c(7.2, 1.5, 3.3, 9.9, 4.1, 2.2, 8.8, 5.5, 6.1, 0.4, 3.3, 7.7, 2.9, 5.0, 1.1)
cat("quantiles type 2 of x15:", quantile(x15, c(.25, .5, .75), type = 2), "\n")
cat("IQR type 2:", IQR(x15, type = 2), " MAD:", mad(x15, constant = 1, center = quantile(x15, .5, type = 2)), "\n")
# Weighted: weights 2, 4, 6, ... divided by the smallest are the frequencies of rep().
xw <- c(4, 1, 3, 2, 5); ww <- c(2, 4, 6, 2, 8)
xe <- rep(xw, ww / min(ww))
cat("weighted quantiles:", quantile(xe, c(.25, .5, .75), type = 2), " MAD:",
    median(abs(xe - quantile(xe, .5, type = 2))), "\n")
# Moments with VARDEF=DF and VARDEF=WDF on the weighted data (weights as given).
m <- sum(ww * xw) / sum(ww); css <- sum(ww * (xw - m)^2)
cat("weighted mean:", m, " sd DF (n-1):", sqrt(css / (length(xw) - 1)), " sd WDF:", sqrt(css / (sum(ww) - 1)),
    " ustd N:", sqrt(sum(ww * xw^2) / length(xw)), "\n")

# One-step A-estimates from the median and MAD (vardef blank).
onestep <- function(x, w, c, psi, dpsi, inside) {
  m0 <- quantile(rep(x, w), .5, type = 2); s0 <- mad(rep(x, w), center = m0, constant = 1)
  h <- c * s0; u <- (x - m0) / h; W <- sum(w); k <- inside(u)
  sp <- sum(w[k] * psi(u[k])); sd <- sum(w[k] * dpsi(u[k])); sp2 <- sum(w[k] * psi(u[k])^2)
  c(m0 + h * sp / sd, h * sqrt(W * sp2) / abs(sd), h * W * sqrt(sp2 / (W - 1)) / abs(sd))
}
xa <- c(2.1, 3.4, 1.9, 2.8, 3.0, 2.2, 9.5, 2.6, 3.1, -4.0, 2.4)
wa <- rep(1, length(xa))
cat("huber c=1.5:", onestep(xa, wa, 1.5, function(u) pmax(-1, pmin(1, u)), function(u) as.numeric(abs(u) <= 1),
                              function(u) rep(TRUE, length(u))), "\n")
cat("biweight c=9:", onestep(xa, wa, 9, function(u) u * (1 - u^2)^2, function(u) (1 - u^2) * (1 - 5 * u^2),
                             function(u) abs(u) < 1), "\n")
cat("biweight c=4:", onestep(xa, wa, 4, function(u) u * (1 - u^2)^2, function(u) (1 - u^2) * (1 - 5 * u^2),
                             function(u) abs(u) < 1), "\n")
p314 <- 3.14159265358979
cat("wave c=2.1pi:", onestep(xa, wa, 2.1 * p314, function(u) sin(p314 * u) / p314, function(u) cos(p314 * u),
                             function(u) abs(u) <= 1), "\n")

# AGK, unweighted, brute force: the M closest pairs of the standardised values, iterated.
agk <- function(x, p) {
  n <- length(x); m <- mean(x); v <- var(x); s <- sqrt(v); z <- (x - m) / s
  M <- floor(p * (n * (n - 1) / 2)); t <- 1; A <- max(x^2)
  pr <- t(combn(n, 2)); dz2 <- (z[pr[, 1]] - z[pr[, 2]])^2
  for (it in 1:10) {
    tol <- A * 1.110223024625157e-13 / s * t
    o <- sort(dz2); top <- o[M]
    keep <- dz2 <= top + tol * (1 / max(t, 1e-4))
    G <- sum(keep); t1 <- sum(dz2[keep]) / (2 * G); d <- t1 - t; t <- t1
    if (abs(d) <= 0.001) break
  }
  c(m, sqrt(t * v))
}
xg <- c(1.2, 3.5, 2.2, 8.1, 4.4, 3.9, 2.7, 5.0, 3.1, 2.9)
cat("agk p=0.5:", agk(xg, 0.5), "\n")
cat("agk p=0.2:", agk(xg, 0.2), "\n")
# Normalised AGK: divided by sqrt(G/q).
n <- length(xg); P <- n * (n - 1) / 2; M <- floor(0.5 * P + 1.110223024625157e-13); q <- M / P
zq <- qnorm(q * 0.5 + 0.5); G <- pgamma(zq^2 / 2, 1.5)
cat("agk p=0.5 normalised:", agk(xg, 0.5)[2] / sqrt(G / q), "\n")

# SPACING: brute force shortest window holding ceil(W p) of the weight; normalised by 2 z.
spacing <- function(x, p) {
  x <- sort(x); n <- length(x); h <- ceiling(n * p - 1.110223024625157e-13)
  best <- Inf; loc <- 0
  for (i in 1:(n - h + 1)) { L <- x[i + h - 1] - x[i]; if (L < best) { best <- L; loc <- x[i] + L / 2 } }
  c(loc, best, best / (2 * qnorm(h / n * 0.5 + 0.5)))
}
cat("spacing p=0.5:", spacing(c(1, 2, 3, 10, 11, 12, 13), 0.5), "\n")
cat("spacing xg p=0.3:", spacing(xg, 0.3), "\n")

# L(p): the minimiser of sum |x - c|^p.
xl <- c(1, 2, 3, 100, 4.5, 2.5, 7)
for (p in c(1.5, 3)) {
  f <- function(c) sum(abs(xl - c)^p)
  o <- optimize(f, range(xl), tol = 1e-12)
  cat("lp p=", p, ":", o$minimum, " scale:", (sum(abs(xl - o$minimum)^p) / length(xl))^(1 / p), "\n")
}
cat("lp p=2:", mean(xl), sqrt(sum((xl - mean(xl))^2) / length(xl)), "\n")
cat("lp p=1 on 1 2 3 100:", sum(abs(c(1, 2, 3, 100) - 2.5)) / 4, "\n")
