# Reference values of BASIS: R's lm of the target on the basis columns of the boosted models'
# basis tables (syl/engine/testdata/basis_squared.csv and basis_binary.csv, written by
# PROC TREEBOOST with MAXDEPTH=3 LEAFSIZE=5 SPLITSIZE=12 MAXBRANCH=2 ITERATIONS=8 SHRINKAGE=0.2 on
# kel/boost/testdata/boost_<case>_train.csv: see syl/engine/sylboost_test.cpp).  _BASIS0 is constant
# (the initial value) and so aliased with lm's intercept, which becomes basis 0.  Writes per case
# the coefficient table read by INCOEFF= (BASIS, COEFFICIENT) and lm's fitted values (FITTED).
# Run: Rscript tools/refdata/make_basis_ref.R
# Writes a fit's coefficients (BASIS 0 the intercept) and fitted values beside the case's bases.
write_fit <- function(case, f, b) {
  basis <- ifelse(names(b) == "(Intercept)", 0, as.integer(gsub("[^0-9]", "", names(b))))
  out <- data.frame(BASIS = basis, COEFFICIENT = sprintf("%.17g", unname(b)))
  write.csv(out, file.path("syl", "engine", "testdata", paste0("basis_", case, "_coef.csv")),
            row.names = FALSE, quote = FALSE)
  write.csv(data.frame(FITTED = sprintf("%.17g", unname(fitted(f)))),
            file.path("syl", "engine", "testdata", paste0("basis_", case, "_fit.csv")),
            row.names = FALSE, quote = FALSE)
}
for (case in c("squared", "binary")) {
  d <- read.csv(file.path("syl", "engine", "testdata", paste0("basis_", case, ".csv")))
  f <- lm(y ~ ., data = d)
  b <- coef(f)
  write_fit(case, f, b[!is.na(b)])
}

# Forests, bagging and option trees (syl/engine/sylbasis_lm_test.cpp writes their basis tables with
# the settings it lists, on the first 120 rows of examples/data/cancer.csv and diabetes.csv).  Their
# _BASIS0 is the constant 1, aliased with lm's intercept, which becomes basis 0; a basis lm cannot
# estimate (an option tree's leaf group that no row reaches: a column of zeros) gets coefficient 0, so
# that every basis has a row.
for (case in c("forest_binary", "forest_interval", "bagging_binary", "bagging_interval", "option_binary",
               "option_interval")) {
  d <- read.csv(file.path("syl", "engine", "testdata", paste0("basis_", case, ".csv")))
  target <- names(d)[1]
  bases <- grep("^X?_BASIS[0-9]+$", names(d), value = TRUE)
  bases <- bases[bases != bases[1]]
  f <- lm(reformulate(bases, response = target), data = d)
  b <- coef(f)
  b[is.na(b)] <- 0
  write_fit(case, f, b)
}
