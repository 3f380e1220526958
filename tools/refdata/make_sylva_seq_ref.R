# Reference values of the subtree sequence on training data (misclassification): rpart's cptable of
# the trees that PROC KEL grows with CRITERION=GINI MAXBRANCH=2 LEAFSIZE=5 SPLITSIZE=10 MAXDEPTH=2
# on cancer and iris (the same trees node for node, see score_peer_check.py).  Printed per subtree:
# its leaves (nsplit + 1), the cost complexity CP times the root error and the error (rel error
# times the root error), as stored in sylva_results_check.py.
# Run: Rscript tools/refdata/make_sylva_seq_ref.R
suppressMessages(library(rpart))
for (t in list(c("cancer", "diagnosis"), c("iris", "species"))) {
  d <- read.csv(file.path("examples", "data", paste0(t[1], ".csv")))
  d[[t[2]]] <- factor(d[[t[2]]])
  f <- rpart(as.formula(paste(t[2], "~ .")), data = d, method = "class", parms = list(split = "gini"),
             control = rpart.control(minbucket = 5, minsplit = 10, maxdepth = 2, cp = 0, xval = 0,
                                     maxcompete = 0, maxsurrogate = 0))
  root <- f$frame$dev[1] / nrow(d)
  cp <- f$cptable
  for (i in seq_len(nrow(cp)))
    cat(sprintf("%s %d %.17g %.17g\n", t[1], as.integer(cp[i, "nsplit"] + 1), cp[i, "CP"] * root,
                cp[i, "rel error"] * root))
}
