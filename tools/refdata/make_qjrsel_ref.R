# Reference paths of PROC QJREG's forward, backward and stepwise selection
# (qjr/control/qjrsel_test.cpp), replayed in R by the rules of the selection:
#   forward: among the effects out of the model, the smallest add1 p-value (test "Rao" for a
#     binary glm, "F" for lm; ties to the effect earlier in the MODEL statement) enters when it is
#     below SLENTRY;
#   backward: among the effects in the model, the largest p-value (glm: the Wald chi-square of the
#     effect's coefficients from vcov; lm: drop1 F) leaves unless it is below SLSTAY;
#   stepwise: a forward step, then backward steps until none leaves; it ends when the effect just
#     entered leaves again, when a model repeats an earlier one, or when nothing enters.
# CLASS inputs are effect-coded (contr.sum); the binary event is the first level (bad = 0,
# diagnosis = 0): the statistics do not depend on it.
# Writes qjr/control/testdata/qjrsel_ref.txt: "case NAME", then per step
#   "step N ENTERED REMOVED DF NUMBERIN STATISTIC P" ("-" for no effect), the statistic being the
#   score chi-square or F of an entry and the Wald chi-square or F of a removal.
#   Rscript tools/refdata/make_qjrsel_ref.R
options(contrasts = c("contr.sum", "contr.poly"))
if (!exists("tryOnly")) out <- file("qjr/control/testdata/qjrsel_ref.txt", "w")

credit <- read.csv("examples/data/credit.csv", na.strings = "")
credit <- credit[complete.cases(credit), ]
credit$job <- factor(credit$job); credit$region <- factor(credit$region)
credit$y <- as.numeric(credit$bad == 0)
cancer <- read.csv("examples/data/cancer.csv")
cancer$y <- as.numeric(cancer$diagnosis == 0)
diabetes <- read.csv("examples/data/diabetes.csv")

fitOf <- function(data, response, terms, glmModel) {
  rhs <- if (length(terms) == 0) "1" else paste(terms, collapse = " + ")
  f <- as.formula(paste(response, "~", rhs))
  if (glmModel) glm(f, data = data, family = binomial, control = glm.control(epsilon = 1e-15, maxit = 100))
  else lm(f, data = data)
}

# The entry test of every candidate: statistic, p-value, df.
entry <- function(fit, candidates, glmModel) {
  a <- add1(fit, scope = as.formula(paste("~ . +", paste(candidates, collapse = " + "))),
            test = if (glmModel) "Rao" else "F")
  rows <- a[candidates, ]
  data.frame(stat = if (glmModel) rows[["Rao score"]] else rows[["F value"]],
             p = if (glmModel) rows[["Pr(>Chi)"]] else rows[["Pr(>F)"]], df = rows[["Df"]])
}

# The removal test of every effect of the model.
removal <- function(fit, inModel, glmModel) {
  if (!glmModel) {
    d <- drop1(fit, test = "F")[inModel, ]
    return(data.frame(stat = d[["F value"]], p = d[["Pr(>F)"]], df = d[["Df"]]))
  }
  b <- coef(fit); V <- vcov(fit); assign <- attr(model.matrix(fit), "assign")
  labels <- attr(terms(fit), "term.labels")
  res <- t(sapply(inModel, function(e) {
    g <- which(assign == match(e, labels))
    w <- drop(t(b[g]) %*% solve(V[g, g, drop = FALSE]) %*% b[g])
    c(w, pchisq(w, length(g), lower.tail = FALSE), length(g))
  }))
  data.frame(stat = res[, 1], p = res[, 2], df = res[, 3])
}

put <- function(step, entered, removed, df, nin, stat, p)
  cat(sprintf("step %d %s %s %d %d %.17g %.17g\n", step, entered, removed, df, nin, stat, p), file = out)

forwardStep <- function(data, response, effects, inModel, glmModel, slentry, step) {
  out <- setdiff(effects, inModel)
  if (length(out) == 0) return(NULL)
  t <- entry(fitOf(data, response, inModel, glmModel), out, glmModel)
  best <- which.min(t$p)  # the first of equal minima
  if (!(t$p[best] < slentry)) return(NULL)
  e <- out[best]
  inModel <- effects[effects %in% c(inModel, e)]
  put(step, e, "-", t$df[best], length(inModel), t$stat[best], t$p[best])
  list(inModel = inModel, effect = e)
}

backwardStep <- function(data, response, effects, inModel, glmModel, slstay, step) {
  if (length(inModel) == 0) return(NULL)
  t <- removal(fitOf(data, response, inModel, glmModel), inModel, glmModel)
  best <- which.max(t$p)
  if (t$p[best] < slstay) return(NULL)
  e <- inModel[best]
  inModel <- setdiff(inModel, e)
  put(step, "-", e, t$df[best], length(inModel), t$stat[best], t$p[best])
  list(inModel = inModel, effect = e)
}

selection <- function(name, data, response, effects, glmModel, method, slentry = 0.05, slstay = 0.05,
                      start = character(0)) {
  cat(sprintf("case %s\n", name), file = out)
  step <- 1
  if (method == "forward") {
    inModel <- character(0)
    while (!is.null(r <- forwardStep(data, response, effects, inModel, glmModel, slentry, step))) {
      inModel <- r$inModel; step <- step + 1
    }
  } else if (method == "backward") {
    inModel <- effects
    while (!is.null(r <- backwardStep(data, response, effects, inModel, glmModel, slstay, step))) {
      inModel <- r$inModel; step <- step + 1
    }
  } else {
    # Stepwise: from the starting model, backward steps until none leaves, then a forward step.
    inModel <- start
    models <- list(inModel)
    maxstep <- 2 * length(effects)
    entered <- NULL
    repeat {
      if (step > maxstep) break
      if (length(inModel) > 0) {
        removed <- character(0)
        repeat {
          if (length(removed) > 0 && step > maxstep) break
          b <- backwardStep(data, response, effects, inModel, glmModel, slstay, step)
          if (is.null(b)) break
          inModel <- b$inModel; removed <- c(removed, b$effect); step <- step + 1
          models[[length(models) + 1]] <- inModel
        }
        if (length(removed) == 1 && !is.null(entered) && removed == entered) break
        newest <- models[[length(models)]]
        if (length(models) > 1 && any(sapply(models[-length(models)], function(m) setequal(m, newest)))) break
      }
      if (step > maxstep) break
      r <- forwardStep(data, response, effects, inModel, glmModel, slentry, step)
      if (is.null(r)) break
      inModel <- r$inModel; entered <- r$effect; step <- step + 1
      models[[length(models) + 1]] <- inModel
    }
  }
}

creditEffects <- c("age", "income", "debt", "job", "region")
cancerEffects <- c("mean_radius", "mean_texture", "mean_smoothness", "mean_symmetry", "mean_fractal_dimension",
                   "texture_error", "smoothness_error", "symmetry_error")
diabetesEffects <- c("age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6")
if (!exists("tryOnly")) {
  for (m in c("forward", "backward")) {
    selection(paste0("credit_", m), credit, "y", creditEffects, TRUE, m, 0.3, 0.2)
    selection(paste0("cancer_", m), cancer, "y", cancerEffects, TRUE, m, 0.05, 0.05)
    selection(paste0("diabetes_", m), diabetes, "progression", diabetesEffects, FALSE, m, 0.15, 0.05)
  }
  # Stepwise runs that end when the effect just entered leaves again.
  selection("credit_stepwise", credit, "y", creditEffects, TRUE, "stepwise", 0.5, 0.1)
  selection("cancer_stepwise", cancer, "y", cancerEffects, TRUE, "stepwise", 0.5, 0.1)
  selection("diabetes_stepwise", diabetes, "progression", diabetesEffects, FALSE, "stepwise", 0.5, 0.1)
  # One forward selection per BY group.
  iris <- read.csv("examples/data/iris.csv")
  for (s in c("setosa", "versicolor", "virginica"))
    selection(paste0("iris_by_", s), iris[iris$species == s, ], "sepal_length",
              c("sepal_width", "petal_length", "petal_width"), FALSE, "forward")
  # An ordered target (A < B < C) with no row at B: the cumulative logit on the levels with rows
  # is the binary logit of A against C.
  gap <- read.csv("tests/data/qjr_sel_gap.csv")
  gap$e <- as.numeric(gap$y == "A")
  selection("gap_forward", gap, "e", "x", TRUE, "forward")
  close(out)
}
