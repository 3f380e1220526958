# rpart's first split of the split-search test tables (syl/tasks/sylsrch_test.cpp): the split
# input, its cut and the rows of each branch.  Run: Rscript tools/refdata/sylsrch_rpart.R
library(rpart)
ctl <- rpart.control(minsplit = 2, minbucket = 1, maxdepth = 1, cp = 0, xval = 0, maxcompete = 0,
                     maxsurrogate = 0)
x <- 1:10
y <- factor(c(0, 0, 1, 0, 0, 1, 0, 1, 1, 1))
z <- c(1.0, 1.5, 1.0, 2.0, 2.5, 7.0, 9.0, 8.0, 9.5, 9.0)
show <- function(name, fit) {
  s <- fit$splits
  cat(name, "cut", s[1, "index"], "rows", fit$frame$n[2], fit$frame$n[3], "\n")
}
show("gini", rpart(y ~ x, method = "class", parms = list(split = "gini"), control = ctl))
show("information", rpart(y ~ x, method = "class", parms = list(split = "information"), control = ctl))
show("anova", rpart(z ~ x, method = "anova", control = ctl))

# Two inputs: the input rpart splits on first and its rows per branch.
x1 <- 1:20
x2 <- c(5, 3, 8, 1, 9, 2, 7, 4, 6, 10, 15, 12, 18, 11, 20, 13, 17, 14, 16, 19)
y2 <- factor(c(0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1))
for (split in c("gini", "information")) {
  fit <- rpart(y2 ~ x1 + x2, method = "class", parms = list(split = split), control = ctl)
  cat(split, "input", rownames(fit$splits)[1], "cut", fit$splits[1, "index"], "rows", fit$frame$n[2],
      fit$frame$n[3], "\n")
}
