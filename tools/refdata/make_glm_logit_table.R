# The generated table of the GLM leaf model's larger fit (syl/tasks/testdata/glm_logit.csv): 2000
# rows of three uniform inputs and a 0/1 target drawn from a logistic model of them, so that every
# leaf of a forest of shallow trees holds rows of both classes.
# Run: Rscript tools/refdata/make_glm_logit_table.R
set.seed(20261218)
n <- 2000
x1 <- round(runif(n, 0, 10), 3)
x2 <- round(runif(n, 0, 10), 3)
x3 <- round(runif(n, 0, 10), 3)
p <- 1 / (1 + exp(-(-0.5 + 0.1 * x1 - 0.08 * x2 + 0.02 * (x3 - 5)^2)))
y <- rbinom(n, 1, p)
write.csv(data.frame(y = y, x1 = x1, x2 = x2, x3 = x3), file.path("syl", "tasks", "testdata", "glm_logit.csv"),
          row.names = FALSE, quote = FALSE)
