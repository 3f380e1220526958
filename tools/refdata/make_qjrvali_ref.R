# Reference criteria of PROC QJREG's model choice that need a pass over data with the model of each
# step (qjr/results/qjrvali_test.cpp), computed in R from the fits of lm and glm:
#   VERROR  validation: sum of squared errors (lm), or of -log(posterior of the observed level)
#           (glm; below 1e-10 the line 1e10 p - 24.025850929940457 stands for log p);
#   VMISC   validation: misclassification rate (lm of a class target: the level index rounded and
#           clamped; glm: the first level with the largest posterior);
#   VDECDATA validation, glm: N * sum over observed levels of prior * (mean consequence of the
#           level), the priors being the training proportions, negated for a profit table;
#   XERROR  training, glm: sum of -log P(observed level) at the leave-one-out linear predictor
#           eta - h q (y1 - p) / (1 - h (W + (y1 - p) D)), one Newton step of the fit without the
#           row (h = x' C x with C the inverse observed information, q = f / (F (1 - F)),
#           W and D the expected information and its change, y1 the first level's indicator);
#   XMISC   training: leave-one-out misclassification (lm: yhat - r h / (1 - h));
#   XDECDATA, TDECDATA training, glm: as VDECDATA at the leave-one-out or the fitted predictor.
# A validation row whose input of the model is missing, or whose CLASS value is not a training
# level, is predicted by the training mean (lm) or the training proportions (glm; the most frequent
# level); rows with a missing target are skipped.  The event of a binary model is the first level
# (bad = 0).  Paths: forward selection by add1 (F for lm, Rao for glm), SLENTRY=0.99.
# Writes the validation tables tests/data/qjr_diab_valid.csv and tests/data/qjr_credit_valid.csv,
# the frequency tables tests/data/qjr_vfreq.csv and qjr_vfreq_rep.csv (no reference: the two must
# agree) and qjr/results/testdata/qjrvali_ref.txt: "case NAME", then "step N VALUE".
#   Rscript tools/refdata/make_qjrvali_ref.R
options(contrasts = c("contr.sum", "contr.poly"))
set.seed(59)
creditRaw <- read.csv("examples/data/credit.csv", na.strings = "")
credit <- creditRaw[complete.cases(creditRaw), ]
# The training rows of a model of the interval inputs alone: those complete in them.
credit3 <- creditRaw[complete.cases(creditRaw[, c("bad", "age", "income", "debt")]), ]
credit$job <- factor(credit$job)
diabetes <- read.csv("examples/data/diabetes.csv")

# Validation tables: rows of the training data with noise, a missing input, a missing target and
# (credit) a job that is not a level.
dv <- diabetes[sample(nrow(diabetes), 40), ]
dv$progression <- round(dv$progression + rnorm(40, 0, 25))
dv$bmi[3] <- NA
dv$progression[7] <- NA
write.csv(dv, "tests/data/qjr_diab_valid.csv", row.names = FALSE, quote = FALSE, na = "")
cv <- credit[sample(nrow(credit), 80), c("bad", "age", "income", "debt", "job", "region")]
flip <- sample(80, 12)
cv$bad[flip] <- 1 - cv$bad[flip]
cv$age[5] <- NA
cv$bad[9] <- NA
cv$job <- as.character(cv$job)
cv$job[11] <- "Pilot"
cv$income[14] <- NA
write.csv(cv, "tests/data/qjr_credit_valid.csv", row.names = FALSE, quote = FALSE, na = "")
cvf <- cv
cvf$job <- factor(cvf$job, levels = levels(credit$job))

out <- file("qjr/results/testdata/qjrvali_ref.txt", "w")
emit <- function(name, values) {
  writeLines(paste("case", name), out)
  for (i in seq_along(values)) writeLines(sprintf("step %d %.17g", i - 1, values[i]), out)
}

fitOf <- function(data, response, terms, link) {
  f <- as.formula(paste(response, "~", if (length(terms) == 0) "1" else paste(terms, collapse = " + ")))
  if (is.null(link)) lm(f, data = data)
  else glm(f, data = data, family = binomial(link = link), control = glm.control(epsilon = 1e-15, maxit = 200))
}
forwardPath <- function(data, response, candidates, link) {
  path <- list(character(0))
  inModel <- character(0)
  repeat {
    rest <- setdiff(candidates, inModel)
    if (length(rest) == 0) break
    a <- add1(fitOf(data, response, inModel, link), scope = as.formula(paste("~ . +", paste(rest, collapse = " + "))),
              test = if (is.null(link)) "F" else "Rao")
    p <- a[rest, if (is.null(link)) "Pr(>F)" else "Pr(>Chi)"]
    if (min(p) >= 0.99) break
    inModel <- c(inModel, rest[which.min(p)])
    path[[length(path) + 1]] <- inModel
  }
  path
}
usableRows <- function(v, terms) {
  if (length(terms) == 0) return(rep(TRUE, nrow(v)))
  complete.cases(v[, terms, drop = FALSE])
}

# Least squares, interval target: VERROR on the diabetes validation rows.
dPath <- forwardPath(diabetes, "progression", c("age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"), NULL)
dvk <- dv[!is.na(dv$progression), ]
# The least-squares prediction of validation rows v: the training mean where an input is missing.
lsValid <- function(data, response, t, v) {
  ok <- usableRows(v, t)
  pred <- rep(mean(data[[response]]), nrow(v))
  pred[ok] <- predict(fitOf(data, response, t, NULL), v[ok, , drop = FALSE])
  pred
}
emit("diabetes_verror", sapply(dPath, function(t) sum((dvk$progression - lsValid(diabetes, "progression", t, dvk))^2)))

# Least squares, class target (the level index of bad as the response): VMISC and XMISC.
lsLevel <- function(t) pmin(pmax(trunc(t + 0.5), 0), 1)
credit3$idx <- credit3$bad
cPath <- forwardPath(credit3, "idx", c("age", "income", "debt"), NULL)
cvk <- cvf[!is.na(cvf$bad), ]
emit("credit_ls_vmisc", sapply(cPath, function(t) mean(lsLevel(lsValid(credit3, "idx", t, cvk)) != cvk$bad)))
emit("credit_ls_xmisc", sapply(cPath, function(t) {
  f <- fitOf(credit3, "idx", t, NULL)
  h <- hatvalues(f); r <- residuals(f)
  mean(lsLevel(fitted(f) - r * h / (1 - h)) != credit3$idx)
}))

# Likelihood models of bad (event bad = 0).
credit$y <- as.numeric(credit$bad == 0)
credit3$y <- as.numeric(credit3$bad == 0)
prop <- c(mean(credit$bad == 0), mean(credit$bad == 1))
errorValue <- function(q) ifelse(q < 1e-10, -(q * 1e10 - 24.025850929940457), -log(q))
# Profit of accepting: 10 for bad = 0, -50 for bad = 1; rejecting: 0.
decide <- function(p0) ifelse(10 * p0 - 50 * (1 - p0) > 0, "accept", "reject")
consequence <- function(decision, bad) ifelse(decision == "accept", ifelse(bad == 0, 10, -50), 0)
decisionCriterion <- function(p0, bad) {
  cq <- consequence(decide(p0), bad)
  n <- c(sum(bad == 0), sum(bad == 1)); s <- c(sum(cq[bad == 0]), sum(cq[bad == 1]))
  -(sum(n) * sum(prop * s / n))
}
linkPieces <- function(link, eta) {
  F <- binomial(link = link)$linkinv(eta)
  f <- binomial(link = link)$mu.eta(eta)
  q <- f / (F * (1 - F))
  # The derivatives of -log F (first level) and -log(1 - F) against eta: -(y1 - F) q; the second
  # derivative W + (y1 - F) D with W = q f and D = -dq/deta.
  dq <- switch(link,
               logit = 0 * eta,
               probit = -q * (eta + q * (1 - 2 * F)),
               cloglog = q * (1 - f / F))
  list(F = F, q = q, W = q * f, D = -dq)
}
looEta <- function(f, link) {
  X <- model.matrix(f)
  eta <- drop(X %*% coef(f))
  lp <- linkPieces(link, eta)
  y1 <- f$y
  Hobs <- t(X) %*% (X * (lp$W + (y1 - lp$F) * lp$D))
  C <- solve(Hobs)
  h <- rowSums((X %*% C) * X)
  eta - h * lp$q * (y1 - lp$F) / pmax(1 - h * (lp$W + (y1 - lp$F) * lp$D), 1.491668147e-154)
}
gPath <- forwardPath(credit, "y", c("age", "income", "debt", "job"), "logit")
likRows <- function(t, link) {
  f <- fitOf(credit, "y", t, link)
  ok <- usableRows(cvk, t)
  p0 <- rep(prop[1], nrow(cvk))
  p0[ok] <- predict(f, cvk[ok, , drop = FALSE], type = "response")
  list(f = f, p0 = p0)
}
emit("credit_verror", sapply(gPath, function(t) {
  r <- likRows(t, "logit")
  sum(errorValue(ifelse(cvk$bad == 0, r$p0, 1 - r$p0)))
}))
emit("credit_vmisc", sapply(gPath, function(t) {
  r <- likRows(t, "logit")
  predicted <- ifelse(r$p0 >= 1 - r$p0, 0, 1)
  mean(predicted != cvk$bad)
}))
emit("credit_vdecdata", sapply(gPath, function(t) decisionCriterion(likRows(t, "logit")$p0, cvk$bad)))
emit("credit_tdecdata", sapply(gPath, function(t) decisionCriterion(fitted(fitOf(credit, "y", t, "logit")), credit$bad)))
looCriteria <- function(data, path, link) {
  sapply(path, function(t) {
    f <- fitOf(data, "y", t, link)
    F <- binomial(link = link)$linkinv(looEta(f, link))
    c(xerror = sum(-log(ifelse(data$bad == 0, F, 1 - F))),
      xmisc = mean(ifelse(F > 0.5, 0, 1) != data$bad),
      xdecdata = decisionCriterion(F, data$bad))
  })
}
lo <- looCriteria(credit, gPath, "logit")
emit("credit_xerror", lo["xerror", ])
emit("credit_xmisc", lo["xmisc", ])
emit("credit_xdecdata", lo["xdecdata", ])
for (link in c("probit", "cloglog")) {
  pPath <- forwardPath(credit3, "y", c("age", "income", "debt"), link)
  emit(paste0("credit_xerror_", link), looCriteria(credit3, pPath, link)["xerror", ])
}
close(out)

# A small table with a FREQ= variable and the same table with every row repeated that often
# (frequency 1): every criterion must give the same value on both.
fr <- data.frame(x1 = sample(0:9, 16, TRUE), x2 = round(rnorm(16), 2))
fr$y <- round(1 + 0.5 * fr$x1 - fr$x2 + rnorm(16), 2)
fr$bad <- as.numeric(runif(16) < plogis(-1 + 0.3 * fr$x1 - fr$x2))
fr$f <- sample(1:3, 16, TRUE)
write.csv(fr, "tests/data/qjr_vfreq.csv", row.names = FALSE, quote = FALSE)
rep1 <- fr[rep(seq_len(nrow(fr)), fr$f), ]
rep1$f <- 1
write.csv(rep1, "tests/data/qjr_vfreq_rep.csv", row.names = FALSE, quote = FALSE)
