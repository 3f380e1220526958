# Reference score chi-squares of forward selection for an ordered and a nominal target
# (qjr/control/qjrsel_test.cpp, QjrSelection.ScoreStatisticsOfOrderedAndNominalTargets):
# diabetes cut in three progression levels (tests/data/qjr_diab3.csv), candidates bmi, bp, s1, s5.
# At every step the current model is fitted to machine precision, the cumulative logit by
# ordinal::clm and the generalised logit (last level the reference) by VGAM::vglm(multinomial);
# the gradient and the observed information of the negative log-likelihood over all four inputs
# are then computed here by their formulas at those estimates (the candidates' slopes 0), and
# the score chi-square of a candidate is g' H^-1 g over the model's and the candidate's
# parameters.  The effect with the smallest p-value enters (SLENTRY=0.05).
# Writes qjr/control/testdata/qjrsel_score_ref.txt: "case NAME", then per step and candidate
#   "enter STEP EFFECT CHISQ".
#   Rscript tools/refdata/make_qjrsel_score_ref.R
suppressPackageStartupMessages({ library(ordinal); library(VGAM) })
d <- read.csv("tests/data/qjr_diab3.csv")
inputs <- c("bmi", "bp", "s1", "s5")
X <- as.matrix(d[, inputs])
y <- d$prog3
K <- 3
out <- file("qjr/control/testdata/qjrsel_score_ref.txt", "w")

# Cumulative logit, P(Y <= j) = F(theta_j + x'b): parameters theta_1, theta_2, then b of all inputs.
cumulativePieces <- function(theta, b) {
  F <- plogis; f <- function(x) plogis(x) * (1 - plogis(x)); f1 <- function(x) f(x) * (1 - 2 * plogis(x))
  n <- K - 1 + ncol(X)
  g <- numeric(n); H <- matrix(0, n, n)
  for (i in seq_len(nrow(X))) {
    eta <- sum(X[i, ] * b)
    u <- function(j) { v <- numeric(n); v[j] <- 1; v[K:n] <- X[i, ]; v }
    a <- if (y[i] < K) theta[y[i]] + eta else Inf
    c <- if (y[i] > 1) theta[y[i] - 1] + eta else -Inf
    p <- (if (is.finite(a)) F(a) else 1) - (if (is.finite(c)) F(c) else 0)
    la <- if (is.finite(a)) f(a) / p else 0
    lc <- if (is.finite(c)) -f(c) / p else 0
    laa <- if (is.finite(a)) f1(a) / p - la^2 else 0
    lcc <- if (is.finite(c)) -f1(c) / p - lc^2 else 0
    lac <- -la * lc
    ua <- if (is.finite(a)) u(y[i]) else numeric(n)
    uc <- if (is.finite(c)) u(y[i] - 1) else numeric(n)
    g <- g - (la * ua + lc * uc)
    H <- H - (laa * outer(ua, ua) + lcc * outer(uc, uc) + lac * (outer(ua, uc) + outer(uc, ua)))
  }
  list(g = g, H = H)
}

# Generalised logit: response functions r = 1, 2 against level 3; parameters of column c (the
# intercept column first) for function r at c * 2 + r.
glogitPieces <- function(B) {  # B: (1 + inputs) x 2
  Z <- cbind(1, X)
  n <- length(B)
  g <- numeric(n); H <- matrix(0, n, n)
  for (i in seq_len(nrow(Z))) {
    e <- exp(c(Z[i, ] %*% B, 0)); p <- e / sum(e)
    r <- (p - (seq_len(K) == y[i]))[1:2]
    g <- g + kronecker(Z[i, ], r)
    P <- diag(p[1:2]) - outer(p[1:2], p[1:2])
    H <- H + kronecker(outer(Z[i, ], Z[i, ]), P)
  }
  list(g = g, H = H)
}

score <- function(pieces, idx) drop(t(pieces$g[idx]) %*% solve(pieces$H[idx, idx]) %*% pieces$g[idx])

forwardPath <- function(name, cumulative) {
  cat(sprintf("case %s\n", name), file = out)
  inModel <- character(0); step <- 1
  repeat {
    cand <- setdiff(inputs, inModel)
    if (length(cand) == 0) break
    f <- as.formula(paste("y ~", if (length(inModel)) paste(inModel, collapse = " + ") else "1"))
    dd <- d; dd$y <- factor(d$prog3, levels = 1:K, ordered = cumulative)
    b <- setNames(numeric(length(inputs)), inputs)
    if (cumulative) {
      fit <- clm(f, data = dd, link = "logit", control = clm.control(gradTol = 1e-13, maxIter = 200, relTol = 1e-14))
      th <- coef(fit)[1:(K - 1)]
      if (length(inModel)) b[inModel] <- -coef(fit)[inModel]
      pieces <- cumulativePieces(th, b)
      model <- c(1:(K - 1), K - 1 + match(inModel, inputs))
      par <- function(e) K - 1 + match(e, inputs)
    } else {
      fit <- vglm(f, family = multinomial(refLevel = K), data = dd,
                  control = vglm.control(epsilon = 1e-15, maxit = 200))
      cf <- coef(fit)
      B <- matrix(0, 1 + length(inputs), 2)
      B[1, ] <- cf[c("(Intercept):1", "(Intercept):2")]
      for (e in inModel) B[1 + match(e, inputs), ] <- cf[paste0(e, ":", 1:2)]
      pieces <- glogitPieces(B)
      col <- function(e) match(e, inputs)
      model <- c(1:2, unlist(lapply(inModel, function(e) col(e) * 2 + 1:2)))
      par <- function(e) col(e) * 2 + 1:2
    }
    df <- if (cumulative) 1 else 2
    stats <- sapply(cand, function(e) score(pieces, c(model, par(e))))
    for (e in cand) cat(sprintf("enter %d %s %.17g\n", step, e, stats[[e]]), file = out)
    p <- pchisq(stats, df, lower.tail = FALSE)
    best <- which.min(p)
    if (!(p[best] < 0.05)) break
    inModel <- inputs[inputs %in% c(inModel, cand[best])]
    step <- step + 1
  }
}
forwardPath("cumulative", TRUE)
forwardPath("glogit", FALSE)
close(out)
