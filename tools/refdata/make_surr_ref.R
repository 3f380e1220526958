# Reference surrogates for the surrogate search's tests: a depth-1 classification tree with every
# surrogate kept, on a small table whose inputs have distinct values.  Writes
# kel/search/testdata/surr_rows.csv (y, x, s1, s2) and surr_ref.csv (input, cut, agree) where the
# first row is the primary split on x.  Run: Rscript tools/refdata/make_surr_ref.R
library(rpart)
set.seed(20261217)
n <- 40
x <- sample(1:n) + 0.25
y <- as.integer(x > 18 + runif(n, -6, 6))
s1 <- x + rnorm(n, 0, 6)
s2 <- round(-x + rnorm(n, 0, 12), 3) + runif(n, 0, 1e-3)
d <- data.frame(y = factor(y), x = x, s1 = s1, s2 = s2)
fit <- rpart(y ~ x + s1 + s2, data = d, method = "class",
             control = rpart.control(maxdepth = 1, cp = 0, minsplit = 2, minbucket = 1, xval = 0,
                                     maxcompete = 0, maxsurrogate = 5, usesurrogate = 2,
                                     surrogatestyle = 0))
sp <- fit$splits
rows <- rownames(sp)
primary <- which(rows == "x")[1]
stopifnot(primary == 1)
out <- data.frame(input = rows, cut = sp[, "index"], direction = sp[, "ncat"], agree = sp[, "adj"])
# rpart reports the agreement of a surrogate in the improve column.
out$agree <- sp[, "improve"]
out$agree[1] <- NA
write.csv(data.frame(y = y, x = x, s1 = sprintf("%.17g", s1), s2 = sprintf("%.17g", s2)),
          "kel/search/testdata/surr_rows.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(input = out$input, cut = sprintf("%.17g", out$cut), direction = out$direction,
                     agree = sprintf("%.17g", out$agree)),
          "kel/search/testdata/surr_ref.csv", row.names = FALSE, quote = FALSE)
print(out)
