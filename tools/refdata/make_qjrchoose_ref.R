# Reference criteria of the model choice of PROC QJREG (qjr/control/qjrchoose_test.cpp): for the
# model of every step of three selections (their paths as replayed by make_qjrsel_ref.R), AIC and
# SBC as R computes them: extractAIC() of lm (n log(RSS/n) + 2 edf, and with k = log(n)) and
# AIC(), BIC() of a binomial glm.  The chosen step is the first with the smallest value.
# Writes qjr/control/testdata/qjrchoose_ref.txt: "case NAME", then "step N PARAMETERS AIC SBC PRESS" (PRESS, the
# sum of the squared leave-one-out residuals, of lm only; NA for glm).
#   Rscript tools/refdata/make_qjrchoose_ref.R
options(contrasts = c("contr.sum", "contr.poly"))
out <- file("qjr/control/testdata/qjrchoose_ref.txt", "w")
credit <- read.csv("examples/data/credit.csv", na.strings = "")
credit <- credit[complete.cases(credit), ]
credit$job <- factor(credit$job); credit$region <- factor(credit$region)
credit$y <- as.numeric(credit$bad == 0)
diabetes <- read.csv("examples/data/diabetes.csv")

formulaOf <- function(response, terms) {
  as.formula(paste(response, "~", if (length(terms) == 0) "1" else paste(terms, collapse = " + ")))
}
emit <- function(name, models, crit) {
  writeLines(paste("case", name), out)
  for (i in seq_along(models)) {
    v <- crit(models[[i]])
    writeLines(sprintf("step %d %d %.17g %.17g %.17g", i - 1, v[3], v[1], v[2], v[4]), out)
  }
}
lmCriteria <- function(t) {
  f <- lm(formulaOf("progression", t), data = diabetes)
  c(extractAIC(f)[2], extractAIC(f, k = log(nrow(diabetes)))[2], extractAIC(f)[1],
    sum((residuals(f) / (1 - hatvalues(f)))^2))
}
forwardAll <- list(c())
for (e in c("bmi", "s5", "bp", "s1", "sex", "s2", "s4", "s6", "s3", "age"))
  forwardAll[[length(forwardAll) + 1]] <- c(forwardAll[[length(forwardAll)]], e)
emit("diabetes_forward_all", forwardAll, lmCriteria)
all <- c("age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6")
backward <- list(all, setdiff(all, "age"), setdiff(all, c("age", "s3")), setdiff(all, c("age", "s3", "s6")))
emit("diabetes_backward", backward, lmCriteria)
stepwiseCredit <- list(c(), c("debt"), c("debt", "income"), c("debt", "income", "age"),
                       c("debt", "income", "age", "job"), c("debt", "income", "age"))
emit("credit_stepwise", stepwiseCredit, function(t) {
  f <- glm(formulaOf("y", t), data = credit, family = binomial, control = glm.control(epsilon = 1e-15, maxit = 100))
  c(AIC(f), BIC(f), attr(logLik(f), "df"), NA)
})
close(out)
