# Expected values of the regression step's least-squares tables, from R's lm, drop1 and
# extractAIC.  Writes qjr/control/testdata/qjreg_ref.txt: per case, lines "<table> <row> <column>
# <value>" (rows from 0 in the step's order; NA where the step shows a missing value).
# Run from the top folder: Rscript tools/refdata/make_qjreg_ref.R
ex <- "examples/data"
out <- file("qjr/control/testdata/qjreg_ref.txt", "w")
put <- function(table, row, col, v) cat(sprintf("%s %d %s %s\n", table, row, col,
                                               ifelse(is.na(v), "NA", sprintf("%.17g", v))), file = out)
report <- function(name, f, n, type3 = NULL, cross = NULL, intercept = NULL, na_at = NULL, tol = NULL) {
  cat(sprintf("case %s\n", name), file = out)
  if (!is.null(tol)) cat(sprintf("tol %g\n", tol), file = out)
  w <- if (is.null(f$weights)) rep(1, length(f$residuals)) else f$weights
  sse <- sum(w * f$residuals^2)
  r <- f$rank
  int <- if (is.null(intercept)) attr(terms(f), "intercept") == 1 else intercept
  y <- f$model[[1]]
  sst <- if (int) sum(w * (y - sum(w * y) / sum(w))^2) else sum(w * y^2)
  T <- if (int) n - 1 else n
  E <- f$df.residual
  mdf <- T - E
  put("Anova", 0, "DF", mdf); put("Anova", 0, "SS", sst - sse); put("Anova", 0, "MS", (sst - sse) / mdf)
  Fv <- ((sst - sse) / mdf) / (sse / E)
  put("Anova", 0, "FValue", Fv); put("Anova", 0, "ProbF", pf(Fv, mdf, E, lower.tail = FALSE))
  put("Anova", 1, "DF", E); put("Anova", 1, "SS", sse); put("Anova", 1, "MS", sse / E)
  put("Anova", 2, "DF", T); put("Anova", 2, "SS", sst)
  put("OlsFit", 0, "Value1", 1 - sse / sst); put("OlsFit", 0, "Value2", 1 - (T / E) * (sse / sst))
  aic <- n * log(sse / n) + 2 * r
  q <- n / (n - r)
  put("OlsFit", 1, "Value1", aic); put("OlsFit", 1, "Value2", n * log(sse / n) + 2 * q * (r + 2 - q))
  put("OlsFit", 2, "Value1", n * log(sse / n) + r * log(n)); put("OlsFit", 2, "Value2", r)
  stopifnot(abs(extractAIC(f)[2] - aic) < 1e-8 * abs(aic))
  cf <- coef(f)
  V <- vcov(f)
  if (!is.null(cross)) {
    # R lets the first variable of a crossing vary fastest, the step the last one.
    idx <- which(f$assign == max(f$assign))
    ord <- seq_along(cf)
    ord[idx] <- idx[as.vector(t(matrix(seq_along(idx), cross[1], cross[2])))]
    cf <- cf[ord]
  }
  if (!is.null(na_at)) cf <- append(cf, c(dropped = NA), after = na_at - 1)
  k <- 0
  for (j in seq_along(cf)) {
    b <- cf[j]
    if (is.na(b)) {
      put("ParameterEstimates", k, "DF", 0); put("ParameterEstimates", k, "Estimate", NA)
    } else {
      se <- sqrt(V[names(cf)[j], names(cf)[j]])
      put("ParameterEstimates", k, "DF", 1); put("ParameterEstimates", k, "Estimate", b)
      put("ParameterEstimates", k, "StdErr", se); put("ParameterEstimates", k, "tValue", b / se)
      put("ParameterEstimates", k, "Probt", 2 * pt(abs(b / se), E, lower.tail = FALSE))
    }
    k <- k + 1
  }
  if (!is.null(type3)) {
    d <- drop1(type3, scope = attr(terms(type3), "term.labels"), test = "F")
    for (i in 2:nrow(d)) {
      put("Type3Analysis", i - 2, "DF", d$Df[i]); put("Type3Analysis", i - 2, "SS", d$`Sum of Sq`[i])
      put("Type3Analysis", i - 2, "FValue", d$`F value`[i]); put("Type3Analysis", i - 2, "ProbF", d$`Pr(>F)`[i])
    }
  }
}

# CovB = vcov and CorrB = cov2cor over the estimated coefficients, in the step's order (the
# matrix columns by position: "#j" is column j of the printed table, 1 the first parameter).
covb <- function(f) {
  V <- vcov(f, complete = FALSE)
  C <- cov2cor(V)
  for (i in seq_len(nrow(V))) for (j in seq_len(ncol(V))) {
    put("CovB", i - 1, sprintf("#%d", j), V[i, j]); put("CorrB", i - 1, sprintf("#%d", j), C[i, j])
  }
}

iris <- read.csv(file.path(ex, "iris.csv"), stringsAsFactors = TRUE)
credit <- read.csv(file.path(ex, "credit.csv"), stringsAsFactors = TRUE, na.strings = c("", "NA"))
diab <- read.csv(file.path(ex, "diabetes.csv"))
credit$job <- factor(credit$job); credit$region <- factor(credit$region)
cc <- credit[complete.cases(credit[, c("income", "age", "debt", "job", "region")]), ]
options(contrasts = c("contr.sum", "contr.poly"))

# Reference coding, reference the last level; a class by interval crossing.
d <- iris; contrasts(d$species) <- contr.treatment(3, base = 3)
f <- lm(sepal_length ~ species + petal_length + petal_width + species:petal_width, data = d)
report("iris_ref", f, nrow(d), type3 = f)
# Reference coding, reference the first level.
d <- iris; contrasts(d$species) <- contr.treatment(3, base = 1)
f <- lm(sepal_length ~ species + petal_length, data = d)
report("iris_ref_first", f, nrow(d), type3 = f)
covb(f)
# Effect coding with a class by class crossing (the first variable varies slowest).
f <- lm(income ~ age + debt + job + region + job:region, data = cc)
report("credit_effect", f, nrow(cc), type3 = f, cross = c(nlevels(cc$job) - 1, nlevels(cc$region) - 1))
# GLM coding: the last level of each class aliased; Type 3 as drop1 under sum-to-zero contrasts.
d <- cc; contrasts(d$job) <- contr.treatment(nlevels(d$job), base = nlevels(d$job))
contrasts(d$region) <- contr.treatment(nlevels(d$region), base = nlevels(d$region))
f <- lm(income ~ age + job + region + job:region, data = d)
report("credit_glm", f, nrow(d), type3 = lm(income ~ age + job + region + job:region, data = cc),
       cross = c(nlevels(cc$job) - 1, nlevels(cc$region) - 1))
# Interval inputs without intercept.
f <- lm(progression ~ 0 + age + bmi + bp + s1 + s5, data = diab)
report("diabetes_noint", f, nrow(diab))
covb(f)
# FREQ: the rows repeated.
rep <- diab[rep(seq_len(nrow(diab)), diab$sex), ]
f <- lm(progression ~ age + bmi + bp + s5, data = rep)
report("diabetes_freq", f, nrow(rep))
# Nesting: an interval input within a class.
d <- cc; contrasts(d$job) <- contr.treatment(nlevels(d$job), base = nlevels(d$job))
f <- lm(income ~ job + job:debt, data = d)
report("credit_nested", f, nrow(d))
# BY groups: each group fitted on its own rows.
for (s in levels(iris$species)) {
  g <- iris[iris$species == s, ]
  report(paste0("iris_by_", s), lm(sepal_length ~ petal_length + petal_width, data = g), nrow(g))
}
# An aliased column: no estimate, DF 0.
al <- read.csv("tests/data/qjr_alias.csv")
f <- lm(y ~ x1 + x2 + x3, data = al)
report("alias", f, nrow(al))
covb(f)
# Longley's data (R's datasets): collinear inputs, Year among them, that least squares still
# separates; every column is estimated, as lm does.
lo <- datasets::longley
names(lo) <- c("gnp_deflator", "gnp", "unemployed", "armed_forces", "population", "year", "employed")
write.csv(lo, "tests/data/qjr_longley.csv", row.names = FALSE, quote = FALSE)
f <- lm(employed ~ ., data = lo)
stopifnot(f$rank == 7)
report("longley", f, nrow(lo), tol = 1e-8)
# BY groups with a CLASS level that has no rows in the second group: the column of that level is
# not estimated; the others are those of the effect coding without it.
gap <- read.csv("tests/data/qjr_gap.csv")
for (grp in c("a", "b")) {
  g <- gap[gap$g == grp, ]
  g$k <- factor(g$k, levels = c("u", "v", "w"))
  if (grp == "a") {
    report("gap_a", lm(y ~ k + x, data = g), nrow(g))
  } else {
    X <- model.matrix(~ k + x, g)[, -3]
    yy <- g$y
    report("gap_b", lm(yy ~ X - 1), nrow(g), intercept = TRUE, na_at = 3)
  }
}
# Simple statistics with FREQ: weighted mean, standard deviation over the repeated rows.
cat("case diabetes_simple\n", file = out)
for (j in seq_along(c("age", "bmi", "bp", "s5"))) {
  v <- c("age", "bmi", "bp", "s5")[j]
  x <- rep[[v]]
  put("SimpleStatistics", j - 1, "Mean", mean(x)); put("SimpleStatistics", j - 1, "StdDev", sd(x))
  put("SimpleStatistics", j - 1, "Minimum", min(x)); put("SimpleStatistics", j - 1, "Maximum", max(x))
}
# Class levels: frequencies of the rows used, and the rows of the effect coding (contr.sum).
cat("case credit_levels\n", file = out)
k <- 0
for (v in c("job", "region")) {
  tab <- table(cc[[v]])
  C <- contr.sum(nlevels(cc[[v]]))
  for (l in seq_along(tab)) {
    put("ClassLevelFreq", k, "Total", tab[[l]])
    for (c in seq_len(ncol(C))) put("ClassLevelInfo", k, paste0("X", c), C[l, c])
    k <- k + 1
  }
}
close(out)
