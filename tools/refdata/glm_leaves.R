# Reference values of TRAINGLM: R's glm(binomial) of the event on the leaf design of the models of
# syl/tasks/sylglm_test.cpp (forests of credit and cancer, a single tree of a generated table,
# grouping forests of credit and cancer with leaf indicators and with weights of evidence).  The
# design (syl/tasks/testdata/glm_<case>_design.csv) holds per row the weight with which the row
# reaches every leaf of every plant but the plant's last leaf, the base level (weights of evidence:
# per plant the weight of evidence of the root's branch reached); it is written by the test with
# SYLGLM_DUMP=<folder>.  Writes the coefficients (intercept first) and, as the last row, the deviance
# to glm_<case>_coef.csv, and the fitted probabilities to glm_<case>_fit.csv.  A design whose base
# leaves hold no rows does not determine its coefficients: they are written as NA and the model is
# fitted on the columns that are linearly independent (the same probabilities and deviance).
# Run: Rscript tools/refdata/glm_leaves.R
cases <- c("credit", "logit", "cancer", "credit_grouping", "cancer_grouping", "credit_woe", "cancer_woe")
for (case in cases) {
  d <- read.csv(file.path("syl", "tasks", "testdata", paste0("glm_", case, "_design.csv")))
  X <- cbind(1, as.matrix(d[, -ncol(d)]))
  q <- qr(X)
  keep <- sort(q$pivot[seq_len(q$rank)])
  f <- glm(d$y ~ X[, keep] - 1, family = binomial, control = glm.control(epsilon = 1e-12, maxit = 100))
  stopifnot(f$converged, !any(is.na(coef(f))))
  b <- if (q$rank == ncol(X)) unname(coef(f)) else rep(NA, ncol(X))
  out <- data.frame(VALUE = c(sprintf("%.17g", b), sprintf("%.17g", deviance(f))))
  write.csv(out, file.path("syl", "tasks", "testdata", paste0("glm_", case, "_coef.csv")),
            row.names = FALSE, quote = FALSE)
  write.csv(data.frame(FITTED = sprintf("%.17g", unname(fitted(f)))),
            file.path("syl", "tasks", "testdata", paste0("glm_", case, "_fit.csv")), row.names = FALSE, quote = FALSE)
}
