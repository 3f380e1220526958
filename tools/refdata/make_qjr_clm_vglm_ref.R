# Reference posteriors of the regression's scoring for the models of an ordered and of a nominal
# target: diabetes cut in three progression levels (tests/data/qjr_diab3.csv) on bmi and bp,
#   - the cumulative logit by ordinal::clm, logit P(Y <= j) = theta_j - b'x;
#   - the generalised logit by VGAM::vglm(multinomial), the last level the reference.
# Both are fitted to machine precision; predict() gives the probabilities of every level.  Writes
# tests/data/qjr_clm_vglm_ref.txt:
#   "cumulative theta1 theta2 bmi bp"   (the slopes already in the form F(theta_j + b'x))
#   "glogit a1 a2 bmi1 bmi2 bp1 bp2"     (intercepts, then each input's slopes of both levels)
#   "row i clm1 clm2 clm3 vglm1 vglm2 vglm3" for the first 60 rows (i from 1).
# Run from the repository's root: Rscript tools/refdata/make_qjr_clm_vglm_ref.R
suppressPackageStartupMessages({ library(ordinal); library(VGAM) })
d <- read.csv("tests/data/qjr_diab3.csv")
d$y <- factor(d$prog3, levels = c(1, 2, 3), ordered = TRUE)
fc <- clm(y ~ bmi + bp, data = d, link = "logit",
          control = clm.control(gradTol = 1e-13, maxIter = 200, relTol = 1e-14))
pc <- predict(fc, newdata = d[, c("bmi", "bp")], type = "prob")$fit
fv <- vglm(factor(prog3) ~ bmi + bp, family = multinomial(refLevel = 3), data = d,
           control = vglm.control(epsilon = 1e-15, maxit = 200))
pv <- predict(fv, type = "response")
th <- coef(fc)
b <- coef(fv)
out <- file("tests/data/qjr_clm_vglm_ref.txt", "w")
g <- function(v) paste(sprintf("%.17g", v), collapse = " ")
cat("cumulative", g(c(th["1|2"], th["2|3"], -th["bmi"], -th["bp"])), "\n", file = out)
cat("glogit", g(c(b["(Intercept):1"], b["(Intercept):2"], b["bmi:1"], b["bmi:2"], b["bp:1"], b["bp:2"])), "\n",
    file = out)
for (i in 1:60) cat("row", i, g(c(pc[i, ], pv[i, ])), "\n", file = out)
close(out)
