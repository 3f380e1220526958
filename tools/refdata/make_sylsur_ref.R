# Reference surrogates for the multi-pass engine's surrogate searches: a depth-1 classification
# tree of rpart (maxsurrogate=5, usesurrogate=2, surrogatestyle=0) on a table whose primary split is
# on x; candidates s1 (distinct values), s2 (values with ties and missing values) and f (a factor
# of four levels).  Each agreement is also recomputed here by brute force (the best share of the
# node's rows sent to their primary side, rows without a value counting as disagreeing) and must
# equal rpart's.  Writes syl/tasks/testdata/sylsur_rows.csv (y, x, s1, s2, f; s2 missing as
# "." and f as its level number 1..4) and sylsur_ref.csv (input, cut, agree; for f the cut column
# holds the side of each level, 1 left / 2 right, as a four-digit number).
# Run: Rscript tools/refdata/make_sylsur_ref.R
library(rpart)
set.seed(20261218)
n <- 60
x <- sample(1:n) + 0.5
y <- as.integer(x > 30 + runif(n, -8, 8))
s1 <- x + rnorm(n, 0, 9)
s2 <- round(x / 6 + rnorm(n, 0, 1.5))
s2[sample(1:n, 7)] <- NA
f <- cut(x + rnorm(n, 0, 10), breaks = c(-Inf, 15, 30, 45, Inf), labels = c("a", "b", "c", "d"))
d <- data.frame(y = factor(y), x = x, s1 = s1, s2 = s2, f = f)
fit <- rpart(y ~ x + s1 + s2 + f, data = d, method = "class",
             control = rpart.control(maxdepth = 1, cp = 0, minsplit = 2, minbucket = 1, xval = 0,
                                     maxcompete = 0, maxsurrogate = 5, usesurrogate = 2,
                                     surrogatestyle = 0))
sp <- fit$splits
rows <- rownames(sp)
stopifnot(rows[1] == "x", sp[1, "ncat"] == -1)
primary_left <- x < sp[1, "index"]
# Brute force: the best agreement of a one-cut rule on a numeric candidate, either direction.
brute_numeric <- function(v) {
  u <- sort(unique(v[!is.na(v)]))
  best <- 0
  for (k in seq_len(length(u) - 1)) {
    cut <- (u[k] + u[k + 1]) / 2
    below <- !is.na(v) & v < cut
    above <- !is.na(v) & v >= cut
    best <- max(best, sum(below & primary_left) + sum(above & !primary_left),
                sum(above & primary_left) + sum(below & !primary_left))
  }
  best / n
}
brute_factor <- function(v) {
  agree <- 0
  for (l in levels(v)) {
    inl <- v == l
    agree <- agree + max(sum(inl & primary_left), sum(inl & !primary_left))
  }
  agree / n
}
out <- data.frame(input = character(), cut = character(), agree = character())
for (k in 2:nrow(sp)) {
  name <- rows[k]
  if (name == "f") {
    sides <- fit$csplit[sp[k, "index"], ]
    # csplit: 1 the level goes left, 3 right.
    code <- paste(ifelse(sides == 1, 1, 2), collapse = "")
    stopifnot(isTRUE(all.equal(sp[k, "improve"], brute_factor(f), tolerance = 1e-14)))
    out <- rbind(out, data.frame(input = name, cut = code, agree = sprintf("%.17g", sp[k, "improve"])))
  } else {
    stopifnot(isTRUE(all.equal(sp[k, "improve"], brute_numeric(d[[name]]), tolerance = 1e-14)))
    out <- rbind(out, data.frame(input = name, cut = sprintf("%.17g", sp[k, "index"]),
                                 agree = sprintf("%.17g", sp[k, "improve"])))
  }
}
out <- rbind(data.frame(input = "x", cut = sprintf("%.17g", sp[1, "index"]), agree = "1"), out)
print(out)
write.csv(data.frame(y = y, x = x, s1 = sprintf("%.17g", s1), s2 = ifelse(is.na(s2), ".", s2),
                     f = as.integer(f)),
          "syl/tasks/testdata/sylsur_rows.csv", row.names = FALSE, quote = FALSE)
write.csv(out, "syl/tasks/testdata/sylsur_ref.csv", row.names = FALSE, quote = FALSE)
