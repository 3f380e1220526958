# Reference values of the cross-validated subtree sequence: rpart's xerror times the root error
# (misclassification) for the tree grown with CRITERION=GINI MAXBRANCH=2 LEAFSIZE=5 SPLITSIZE=10
# MAXDEPTH=3 on tests/data/sylcv_iris.csv, the folds given by its column fold (xval = that vector).
# Printed per subtree: leaves (nsplit + 1), error (rel error x root) and cross-validated error
# (xerror x root), as stored in tests/cases/sylva_cv_sequence.vek.
# Run: Rscript tools/refdata/make_sylcv_ref.R
suppressMessages(library(rpart))
d <- read.csv(file.path("tests", "data", "sylcv_iris.csv"))
d$species <- factor(d$species)
folds <- as.integer(sub("f", "", d$fold))
d$fold <- NULL
f <- rpart(species ~ ., data = d, method = "class", parms = list(split = "gini"),
           control = rpart.control(minbucket = 5, minsplit = 10, maxdepth = 3, cp = 0, xval = folds,
                                   maxcompete = 0, maxsurrogate = 0))
root <- f$frame$dev[1] / nrow(d)
cp <- f$cptable
for (i in seq_len(nrow(cp)))
  cat(sprintf("%d %.17g %.17g\n", as.integer(cp[i, "nsplit"] + 1), cp[i, "rel error"] * root,
              cp[i, "xerror"] * root))
