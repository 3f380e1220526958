# Reference values of TRAINGLM: R's glm(binomial) of the event on the leaf design of the forests of
# syl/tasks/sylglm_test.cpp (credit: 4 trees of depth 2; cancer: 6; the generated logit table: 14).  The design
# (syl/tasks/testdata/glm_<case>_design.csv) holds per row the weight with which the row reaches
# every leaf of every plant but the plant's last leaf, the base level; it is written by the test
# with SYLGLM_DUMP=<folder>.  Writes the coefficients (intercept first) and, as the last row, the
# deviance to glm_<case>_coef.csv.
# Run: Rscript tools/refdata/glm_leaves.R
for (case in c("credit", "logit", "cancer")) {
  d <- read.csv(file.path("syl", "tasks", "testdata", paste0("glm_", case, "_design.csv")))
  f <- glm(y ~ ., data = d, family = binomial, control = glm.control(epsilon = 1e-12, maxit = 100))
  stopifnot(f$converged, !any(is.na(coef(f))))
  out <- data.frame(VALUE = sprintf("%.17g", c(unname(coef(f)), deviance(f))))
  write.csv(out, file.path("syl", "tasks", "testdata", paste0("glm_", case, "_coef.csv")),
            row.names = FALSE, quote = FALSE)
}
