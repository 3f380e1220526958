# Reference design matrices, cross-products and least-squares fits of the regression design from R
# (Debian r-base-core: model.matrix, contr.*, crossprod, lm).
# Writes qjr/estimate/testdata/qjr_design_<case>.csv with rows "kind,i,j,value":
#   kind 1: every 10th complete row i of the design matrix X (0-based among the complete rows)
#   kind 2: crossprod(cbind(X, y)), lower triangle
#   kind 3: lm(y ~ X - 1) coefficient j (NA where aliased is left out)
#   kind 4: i = 0 residual sum of squares, i = 1 uncorrected total sum of squares
#   kind 5: (Lb)' (L G L')^-1 (Lb) for the L that picks the columns of effect 1 (i = first column,
#           j = column count; not for the observed-cell case, whose columns are aliased)
#   kind 6: i = number of complete rows
# The column order is the design's: effects in MODEL order; within a crossed effect the first
# class input varies slowest.
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(sub("--file=", "", args[grep("--file=", args)]))
data <- file.path(here, "..", "..", "examples", "data")
outdir <- file.path(here, "..", "..", "qjr", "estimate", "testdata")

write_case <- function(name, X, y, first, count) {
  rows <- list()
  add <- function(k, i, j, v) rows[[length(rows) + 1]] <<- c(k, i, j, v)
  for (i in seq(1, nrow(X), by = 10)) for (j in seq_len(ncol(X))) add(1, i - 1, j - 1, X[i, j])
  Z <- cbind(X, y)
  C <- crossprod(Z)
  for (i in seq_len(ncol(Z))) for (j in seq_len(i)) add(2, i - 1, j - 1, C[i, j])
  fit <- lm(y ~ X - 1)
  b <- coef(fit)
  for (j in seq_along(b)) if (!is.na(b[j])) add(3, 0, j - 1, b[j])
  add(4, 0, 0, sum(residuals(fit)^2))
  add(4, 1, 0, sum(y^2))
  if (count > 0) {
    G <- solve(crossprod(X))
    L <- matrix(0, count, ncol(X))
    for (k in seq_len(count)) L[k, first + k] <- 1
    Lb <- L %*% b
    add(5, first, count, as.numeric(t(Lb) %*% solve(L %*% G %*% t(L)) %*% Lb))
  }
  add(6, nrow(X), 0, 0)
  m <- do.call(rbind, rows)
  colnames(m) <- c("kind", "i", "j", "value")
  write.csv(format(as.data.frame(m), digits = 17), file.path(outdir, paste0("qjr_design_", name, ".csv")),
            row.names = FALSE, quote = FALSE)
}

# Columns of a crossed effect of two inputs with the first varying slowest.
slowest_first <- function(X, a, b) {
  cols <- c()
  for (p in a) for (q in b) cols <- c(cols, paste0(p, ":", q))
  X[, cols, drop = FALSE]
}

# iris: reference coding, reference first; raw intervals.
iris <- read.csv(file.path(data, "iris.csv"))
iris$species <- factor(iris$species)
M <- model.matrix(~ species + petal_width + species:petal_width + sepal_width, iris,
                  contrasts.arg = list(species = contr.treatment(3, base = 1)))
sp <- c("species2", "species3")
colnames(M) <- sub("speciesversicolor", "species2", sub("speciesvirginica", "species3", colnames(M)))
X <- cbind(M[, c("(Intercept)", sp, "petal_width")], slowest_first(M, sp, "petal_width"), M[, "sepal_width", drop = FALSE])
write_case("iris", X, iris$sepal_length, 1, 2)

# credit: effect coding (reference last), standardised intervals, job|region|age@2 and debt.
# The ranges come from the counting pass, which reads the inputs only (rows with a missing response
# count); the design rows are those with every value present.
credit <- read.csv(file.path(data, "credit.csv"), na.strings = c("", "NA"))
counted <- credit[complete.cases(credit[, c("job", "region", "age", "debt")]), ]
std <- function(x, r) (x - (max(r) + min(r)) / 2) / ((max(r) - min(r)) / 2)
credit <- credit[complete.cases(credit[, c("income", "job", "region", "age", "debt")]), ]
credit$age_s <- std(credit$age, counted$age)
credit$debt_s <- std(credit$debt, counted$debt)
credit$job <- factor(credit$job)
credit$region <- factor(credit$region)
M <- model.matrix(~ job + region + age_s + job:region + job:age_s + region:age_s + debt_s, credit,
                  contrasts.arg = list(job = contr.sum(nlevels(credit$job)), region = contr.sum(nlevels(credit$region))))
jb <- paste0("job", seq_len(nlevels(credit$job) - 1))
rg <- paste0("region", seq_len(nlevels(credit$region) - 1))
X <- cbind(M[, c("(Intercept)", jb, rg, "age_s")], slowest_first(M, jb, rg), slowest_first(M, jb, "age_s"),
           slowest_first(M, rg, "age_s"), M[, "debt_s", drop = FALSE])
write_case("credit", X, credit$income, 1, nlevels(credit$job) - 1)

# diabetes: NOINT, sex (numeric 1, 2) with all its levels, age, bmi nested in sex; raw intervals.
diab <- read.csv(file.path(data, "diabetes.csv"))
diab$sex <- factor(diab$sex)
X <- model.matrix(~ 0 + sex + age + sex:bmi, diab)
write_case("diabetes", X, diab$progression, 0, 2)

# credit, observed-cell design: intercept, job, job*region, age (raw).
M1 <- model.matrix(~ 0 + job, credit)
M2 <- model.matrix(~ 0 + job:region, credit)
X <- cbind(1, M1, slowest_first(M2, paste0("job", levels(credit$job)), paste0("region", levels(credit$region))),
           credit$age)
write_case("cells", X, credit$income, 1, 0)  # aliased columns: no test
