# Reference coding matrices of the regression design from R (Debian r-base-core).
# Writes qjr/estimate/testdata/qjr_coding.csv: coding (0 effect, 2 reference, 5 orthogonal
# polynomial), levels L, reference level (0-based), row, column, value.
#   coding 0: contr.sum(L)                      (reference last)
#   coding 2: contr.treatment(L, base = r + 1)  (reference r = 1)
#   coding 5: contr.poly(L, scores = s) * sqrt(L), s = c(1, 2, 4, 7, 11, 16)[1:L]
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(sub("--file=", "", args[grep("--file=", args)]))
out <- file.path(here, "..", "..", "qjr", "estimate", "testdata", "qjr_coding.csv")
rows <- list()
add <- function(coding, L, r, m) {
  for (i in seq_len(nrow(m))) for (j in seq_len(ncol(m)))
    rows[[length(rows) + 1]] <<- c(coding, L, r, i - 1, j - 1, m[i, j])
}
scores <- c(1, 2, 4, 7, 11, 16)
for (L in 2:6) {
  add(0, L, L - 1, contr.sum(L))
  add(2, L, 1, contr.treatment(L, base = 2))
  add(5, L, L - 1, contr.poly(L, scores = scores[1:L]) * sqrt(L))
}
m <- do.call(rbind, rows)
colnames(m) <- c("coding", "levels", "reference", "row", "col", "value")
write.csv(format(as.data.frame(m), digits = 17), out, row.names = FALSE, quote = FALSE)
