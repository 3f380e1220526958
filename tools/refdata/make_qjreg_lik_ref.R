# Reference values of PROC QJREG's likelihood fits (qjr/control/qjreg_test.cpp, QjrLikelihood.*):
#   binary logit, probit, cloglog on credit (event = the first level, bad = 0) by glm with
#   effect-coded CLASS inputs (contr.sum); probit and cloglog polished by Newton steps on the
#   observed information, which also gives their standard errors (glm's are from the expected
#   one); cumulative logit, probit and cloglog on diabetes cut in three ordered levels by
#   ordinal::clm (gradTol 1e-12; P(Y <= j) = F(theta_j - eta): the slopes change sign; the
#   covariance from its analytic Hessian); the generalised logit (reference the last level) by
#   VGAM::vglm(multinomial), Newton to epsilon 1e-15.  Global test = anova(null, fit); Wald
#   tests of the effects from the covariance.  Writes qjr/control/testdata/qjreg_lik_ref.txt: per case lines
#   "<table> <row> <column> <value>" and "tol <relative tolerance>".
#   Rscript tools/refdata/make_qjreg_lik_ref.R
suppressPackageStartupMessages({ library(MASS); library(ordinal); library(VGAM) })
options(contrasts = c("contr.sum", "contr.poly"))
out <- file("qjr/control/testdata/qjreg_lik_ref.txt", "w")
put <- function(table, row, col, v) cat(sprintf("%s %d %s %s\n", table, row, col,
                                                 if (is.na(v)) "NA" else sprintf("%.17g", v)), file = out)

credit <- read.csv("examples/data/credit.csv", na.strings = "")
credit <- credit[complete.cases(credit), ]
credit$job <- factor(credit$job); credit$region <- factor(credit$region)
d3 <- read.csv("tests/data/qjr_diab3.csv")
d3$sex <- factor(d3$sex); d3$agegrp <- factor(d3$agegrp)

# Tables of one fit: estimates b with covariance V, -2 log L of the null and the fit, the global
# DF, the effects' parameter groups (indices into b) and the reported rows (order of the table).
# tol holds for estimates and likelihoods, setol for what the covariance gives (p-values are left
# out where it is above 1e-6).
tables <- function(name, tol, setol, b, V, m2ll0, m2ll, df, groups, odds = NULL) {
  cat(sprintf("case %s\ntol %g %g\n", name, tol, setol), file = out)
  pv <- setol <= 1e-6
  se <- sqrt(diag(V))
  for (i in seq_along(b)) {
    put("ParameterEstimates", i - 1, "Estimate", b[i]); put("ParameterEstimates", i - 1, "StdErr", se[i])
    put("ParameterEstimates", i - 1, "WaldChiSq", (b[i] / se[i])^2)
    if (pv) put("ParameterEstimates", i - 1, "ProbChiSq", pchisq((b[i] / se[i])^2, 1, lower.tail = FALSE))
  }
  put("GlobalTest", 0, "Neg2LogLike0", m2ll0); put("GlobalTest", 0, "Neg2LogLike", m2ll)
  put("GlobalTest", 0, "ChiSq", m2ll0 - m2ll); put("GlobalTest", 0, "DF", df)
  put("GlobalTest", 0, "ProbChiSq", pchisq(m2ll0 - m2ll, df, lower.tail = FALSE))
  if (!is.null(groups)) for (e in seq_along(groups)) {
    g <- groups[[e]]
    w <- drop(t(b[g]) %*% solve(V[g, g, drop = FALSE]) %*% b[g])
    put("Type3Analysis", e - 1, "DF", length(g)); put("Type3Analysis", e - 1, "WaldChiSq", w)
    if (pv) put("Type3Analysis", e - 1, "ProbChiSq", pchisq(w, length(g), lower.tail = FALSE))
  }
  if (!is.null(odds)) for (i in seq_along(odds)) put("OddsRatios", i - 1, "OddsRatioEst", odds[i])
  # CovB and CorrB: the matrix columns by position ("#j": column j of the table).
  C <- cov2cor(V)
  for (i in seq_along(b)) for (j in seq_along(b)) {
    put("CovB", i - 1, sprintf("#%d", j), V[i, j]); put("CorrB", i - 1, sprintf("#%d", j), C[i, j])
  }
}

# Binary models: glm, then Newton on the observed information.
binary <- function(name, link, formula, groups, odds) {
  y <- as.numeric(credit$bad == 0)
  X <- model.matrix(formula, credit)
  fit <- glm(y ~ X - 1, family = binomial(link = link), control = glm.control(epsilon = 1e-14, maxit = 100))
  b <- coef(fit)
  fam <- function(eta) {
    if (link == "probit") list(F = pnorm(eta), f = dnorm(eta), fp = -eta * dnorm(eta))
    else if (link == "cloglog") list(F = -expm1(-exp(eta)), f = exp(eta - exp(eta)), fp = exp(eta - exp(eta)) * (1 - exp(eta)))
    else list(F = plogis(eta), f = dlogis(eta), fp = dlogis(eta) * (1 - 2 * plogis(eta)))
  }
  info <- function(b) {
    p <- fam(drop(X %*% b)); S <- 1 - p$F
    d1 <- ifelse(y == 1, -p$f / p$F, p$f / S)
    d2 <- ifelse(y == 1, (p$f^2 - p$fp * p$F) / p$F^2, (p$f^2 + p$fp * S) / S^2)
    list(g = crossprod(X, d1)[, 1], H = crossprod(X, X * d2))
  }
  for (it in 1:8) { s <- info(b); b <- b - solve(s$H, s$g) }
  p <- fam(drop(X %*% b))
  m2ll <- -2 * sum(ifelse(y == 1, log(p$F), log1p(-p$F)))
  m2ll0 <- -2 * sum(dbinom(y, 1, mean(y), log = TRUE))
  V <- solve(info(b)$H)
  tables(name, 1e-8, 1e-8, b, V, m2ll0, m2ll, ncol(X) - 1, groups, if (is.null(odds)) NULL else odds(b))
}
# Effect coding: the odds ratio of a level against the last is exp(b_level + sum of the effect's b).
effectOdds <- function(b, idx) exp(b[idx] + sum(b[idx]))
binary("credit_logit", "logit", ~ age + income + debt + job + region,
       list(2, 3, 4, 5:8, 9:11), function(b) c(exp(b[2:4]), effectOdds(b, 5:8), effectOdds(b, 9:11)))
binary("credit_probit", "probit", ~ age + income + debt + job, list(2, 3, 4, 5:8), NULL)
binary("credit_cloglog", "cloglog", ~ age + income + debt + job, list(2, 3, 4, 5:8), NULL)

# Cumulative models by clm: cut points theta, slopes -beta.
cumul <- function(name, link) {
  y <- factor(d3$prog3, ordered = TRUE)
  fit <- clm(y ~ bmi + bp + sex + agegrp, data = d3, link = link,
             control = clm.control(gradTol = 1e-12, relTol = 1e-15, maxIter = 1000))
  stopifnot(max(abs(fit$gradient)) < 1e-9)
  k <- nlevels(y) - 1; q <- length(coef(fit)) - k
  sgn <- c(rep(1, k), rep(-1, q))
  b <- sgn * coef(fit)
  V <- vcov(fit) * outer(sgn, sgn)
  null <- clm(y ~ 1, data = d3, link = link, control = clm.control(gradTol = 1e-12, relTol = 1e-15))
  tables(name, 1e-8, 1e-8, b, V, -2 * null$logLik, -2 * fit$logLik, q, list(3, 4, 5, 6:7), NULL)
}
cumul("diab3_logit", "logit")
cumul("diab3_probit", "probit")
cumul("diab3_cloglog", "cloglog")

# The generalised logit, reference the last level, by vglm: its coefficients come column by
# column with the two functions within each column, our layout.
y <- factor(d3$prog3)
vmod <- function(f) vglm(f, family = multinomial(refLevel = 3), data = d3,
                         control = vglm.control(epsilon = 1e-15, maxit = 100))
fit <- vmod(y ~ bmi + bp + sex); null <- vmod(y ~ 1)
b <- coef(fit); V <- vcov(fit)
tables("diab3_glogit", 1e-8, 1e-8, b, V, -2 * logLik(null), -2 * logLik(fit), 6, list(3:4, 5:6, 7:8),
       c(exp(b[3:6]), exp(2 * b[7:8])))
# tests/data/qjr_gaplik.csv by g: the CLASS input k has no row at level v in group b, whose fit
# is then the glm on the two levels there (the column of v is aliased and not estimated).
gl <- read.csv("tests/data/qjr_gaplik.csv")
for (grp in c("a", "b")) {
  d <- gl[gl$g == grp, ]
  d$k <- factor(d$k)
  y <- as.numeric(d$t == "H")
  X <- model.matrix(~ k + x, d)
  fit <- glm(y ~ X - 1, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
  b <- coef(fit); pr <- fitted(fit)
  V <- solve(crossprod(X, X * pr * (1 - pr)))
  tables(paste0("gaplik_", grp), 1e-8, 1e-8, b, V, -2 * sum(dbinom(y, 1, mean(y), log = TRUE)), deviance(fit),
         ncol(X) - 1, NULL, NULL)
}
# The BY group of tests/data/qjr_states.csv whose middle level has no rows: the cumulative logit
# on the two levels with data is the binary logit of A; the empty level's intercept repeats A's.
st <- read.csv("tests/data/qjr_states.csv")
g2 <- st[st$g == 2, ]
fit <- glm(I(y == "A") ~ x, data = g2, family = binomial, control = glm.control(epsilon = 1e-14))
cat("case states_gap\ntol 1e-8 1e-8\n", file = out)
put("ParameterEstimates", 0, "Estimate", coef(fit)[1]); put("ParameterEstimates", 1, "Estimate", coef(fit)[1])
put("ParameterEstimates", 2, "Estimate", coef(fit)[2])
# The information at the estimate (glm's vcov takes the weights of the iteration before).
X <- model.matrix(fit); pr <- fitted(fit)
put("ParameterEstimates", 0, "StdErr", sqrt(solve(crossprod(X, X * pr * (1 - pr)))[1, 1])); put("ParameterEstimates", 1, "StdErr", NA)
# CovB of the fitted parameters only: A's intercept and the slope.
V <- solve(crossprod(X, X * pr * (1 - pr)))
for (i in 1:2) for (j in 1:2) put("CovB", i - 1, sprintf("#%d", j), V[i, j])
put("GlobalTest", 0, "Neg2LogLike", deviance(fit)); put("GlobalTest", 0, "Neg2LogLike0", fit$null.deviance)
close(out)
