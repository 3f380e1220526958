# Reference fits for the likelihood kernels and the optimisation bridge:
#   binary logit, probit, cloglog (event = first level) by glm, with weights as frequencies;
#   standard errors of probit and cloglog from the observed information at glm's estimates;
#   cumulative logit, probit, cloglog by ordinal::clm (analytic Hessian, gradTol 1e-12; the
#   values the tests hold to 1e-8) and by MASS::polr (relative-change stop: "polr_*", to 1e-5);
#   generalised logit (reference last) by VGAM::vglm(multinomial) (Newton to epsilon 1e-15) and
#   nnet::multinom ("multinom_*").
# Writes qjr/estimate/testdata/qjr_lik_rows.csv and qjr_lik_ref.csv.
#   Rscript tools/refdata/make_qjr_lik_ref.R
suppressPackageStartupMessages({ library(MASS); library(nnet); library(ordinal); library(VGAM) })
d <- read.csv("qjr/estimate/testdata/diab3.csv")
n <- nrow(d)
rows <- data.frame(sex2 = as.numeric(d$sex == 2), bmi = d$bmi,
                   mid = as.numeric(d$agegrp == "mid"), old = as.numeric(d$agegrp == "old"),
                   w = 1 + (seq_len(n) %% 3))
rows$yb <- ifelse(d$progression > 140, 0L, 1L)                      # 0 = event
q3 <- quantile(d$progression, c(1, 2) / 3)
rows$y3 <- as.integer(cut(d$progression, c(-Inf, q3, Inf))) - 1L
q4 <- quantile(d$progression, c(1, 2, 3) / 4)
rows$y4 <- as.integer(cut(d$progression, c(-Inf, q4, Inf))) - 1L
write.csv(rows, "qjr/estimate/testdata/qjr_lik_rows.csv", row.names = FALSE)

out <- list()
put <- function(model, what, values) {
  out[[length(out) + 1]] <<- data.frame(model = model, what = what, index = seq_along(values) - 1,
                                        value = sprintf("%.17g", values))
}
X <- cbind(1, rows$sex2, rows$bmi, rows$mid, rows$old)
ev <- as.numeric(rows$yb == 0)
for (link in c("logit", "probit", "cloglog")) {
  fit <- glm(ev ~ sex2 + bmi + mid + old, data = rows, weights = w,
             family = binomial(link = link), control = glm.control(epsilon = 1e-14, maxit = 100))
  b <- coef(fit)
  # glm's scoring converges linearly for probit and cloglog: polish by Newton steps on the
  # observed information (written out below), so the estimates are the maximum to rounding.
  pieces <- function(eta) {
    if (link == "probit") {
      F <- pnorm(eta); f <- dnorm(eta); fp <- -eta * f
    } else if (link == "cloglog") {
      F <- -expm1(-exp(eta)); f <- exp(eta - exp(eta)); fp <- f * (1 - exp(eta))
    } else {
      F <- plogis(eta); f <- dlogis(eta); fp <- f * (1 - 2 * F)
    }
    S <- 1 - F
    list(d1 = ifelse(ev == 1, -f / F, f / S),
         d2 = ifelse(ev == 1, (f^2 - fp * F) / F^2, (f^2 + fp * S) / S^2))
  }
  for (it in 1:6) {
    p <- pieces(drop(X %*% b))
    b <- b - solve(crossprod(X, X * (rows$w * p$d2)), crossprod(X, rows$w * p$d1))[, 1]
  }
  names(b) <- names(coef(fit))
  eta <- drop(X %*% b)
  m2ll <- if (link == "logit") deviance(fit) else {
    F <- if (link == "probit") pnorm(eta) else -expm1(-exp(eta))
    -2 * sum(rows$w * ifelse(ev == 1, log(F), log1p(-F)))
  }
  if (link == "logit") {
    se <- sqrt(diag(vcov(fit)))
  } else {
    # Observed information: second derivatives of -log F(eta) and -log(1 - F(eta)).
    if (link == "probit") {
      F <- pnorm(eta); f <- dnorm(eta); fp <- -eta * f
      lF <- pnorm(eta, log.p = TRUE); lS <- pnorm(eta, lower.tail = FALSE, log.p = TRUE)
    } else {
      F <- -expm1(-exp(eta)); f <- exp(eta - exp(eta)); fp <- f * (1 - exp(eta))
      lF <- log(F); lS <- -exp(eta)
    }
    S <- 1 - F
    d2 <- ifelse(ev == 1, (f^2 - fp * F) / F^2, (f^2 + fp * S) / S^2)
    info <- crossprod(X, X * (rows$w * d2))
    se <- sqrt(diag(solve(info)))
  }
  put(paste0("binary_", link), "estimate", b)
  put(paste0("binary_", link), "se", se)
  put(paste0("binary_", link), "m2ll", m2ll)
}
cumul <- function(y, levels, link) {
  f <- factor(y, levels = 0:(levels - 1))
  fit <- polr(f ~ sex2 + bmi + mid + old, data = rows, weights = w, method = link, Hess = TRUE,
              control = list(reltol = 1e-15, maxit = 10000))
  # P(Y <= j) = F(zeta_j - eta): the slopes change sign in the form F(theta_j + eta).
  est <- c(fit$zeta, -coef(fit))
  # polr's Hessian is in the cut points' own parameters (the first, then the logarithms of the
  # gaps): carry its inverse over to the cut points by the delta method.
  nz <- length(fit$zeta); nb <- length(coef(fit))
  J <- diag(nb + nz)
  gaps <- c(1, diff(fit$zeta))
  for (j in seq_len(nz)) for (i in seq_len(j)) J[nb + j, nb + i] <- gaps[i]
  V <- J %*% solve(fit$Hessian) %*% t(J)
  idx <- c(nb + seq_len(nz), seq_len(nb))
  se <- sqrt(diag(V))[idx]
  name <- paste0("cumul", levels, "_", link)
  put(name, "polr_estimate", est)
  put(name, "polr_se", se)
  # clm: the same form P(Y <= j) = F(theta_j - eta), its covariance from the analytic Hessian.
  cf <- clm(f ~ sex2 + bmi + mid + old, data = rows, weights = w,
            link = if (link == "logistic") "logit" else link,
            control = clm.control(gradTol = 1e-12, relTol = 1e-15, maxIter = 1000))
  stopifnot(max(abs(cf$gradient)) < 1e-9)  # at the gradient floor of the weighted sums
  b <- coef(cf); V <- vcov(cf)
  nz <- length(levels(f)) - 1
  sgn <- c(rep(1, nz), rep(-1, length(b) - nz))
  put(name, "estimate", sgn * b)
  put(name, "se", sqrt(diag(V)))
  put(name, "m2ll", -2 * cf$logLik)
}
cumul(rows$y3, 3, "logistic")
cumul(rows$y4, 4, "logistic")
cumul(rows$y3, 3, "probit")
cumul(rows$y3, 3, "cloglog")
cumul(rows$y4, 4, "probit")
cumul(rows$y4, 4, "cloglog")
# Generalised logit, reference = last level: nnet takes the first level as the reference.
yf <- factor(rows$y3, levels = c(2, 0, 1))
fit <- multinom(yf ~ sex2 + bmi + mid + old, data = rows, weights = w, Hess = TRUE,
                reltol = 1e-15, abstol = 1e-300, maxit = 10000, trace = FALSE)
B <- coef(fit)                # rows: functions for levels 0, 1; columns: intercept, slopes
est <- as.vector(B)           # column-major: c*k + r
V <- solve(fit$Hessian)       # nnet orders by function, then column
k <- nrow(B); C <- ncol(B)
ord <- as.vector(outer(seq_len(k), (seq_len(C) - 1) * k, "+"))   # position of (r, c) in nnet order
perm <- integer(k * C)
for (c in seq_len(C)) for (r in seq_len(k)) perm[(c - 1) * k + r] <- (r - 1) * C + c
put("glogit3", "multinom_estimate", est)
put("glogit3", "multinom_se", sqrt(diag(V))[perm])
# vglm's coefficients come column by column with the functions within: the layout c*k + r.
vf <- vglm(factor(y3) ~ sex2 + bmi + mid + old, family = multinomial(refLevel = 3), data = rows, weights = w,
           control = vglm.control(epsilon = 1e-15, maxit = 100))
put("glogit3", "estimate", coef(vf))
put("glogit3", "se", sqrt(diag(vcov(vf))))
put("glogit3", "m2ll", -2 * logLik(vf))
write.csv(do.call(rbind, out), "qjr/estimate/testdata/qjr_lik_ref.csv", row.names = FALSE, quote = FALSE)
