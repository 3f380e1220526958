# The second comparison CART for kelgrow_bench: rpart on the same table and depth.
# Reads grow.csv and grow_valid.csv from VEK_BENCH_DIR (default /tmp/vek_bench); a depth-6 Gini
# tree with minbucket=5, minsplit=10, cp=0, no cross-validation, no competing or surrogate splits
# (rpart sends a row with a missing value to the majority side).  The nominal inputs are factors.
# Prints the fit seconds (wall clock and CPU) and the training and holdout misclassification.
# Usage: Rscript bench/cart_compare.R [folder]
suppressMessages(library(rpart))
args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) > 0) args[1] else Sys.getenv("VEK_BENCH_DIR", "/tmp/vek_bench")
read <- function(name) {
  d <- read.csv(file.path(folder, name), na.strings = "")
  d$y <- factor(d$y, levels = c(0, 1))
  for (j in 1:10) d[[paste0("c", j)]] <- factor(d[[paste0("c", j)]], levels = LETTERS[1:8])
  d
}
t <- system.time(train <- read("grow.csv"))[["elapsed"]]
valid <- read("grow_valid.csv")
cat(sprintf("read.csv of the training table: %.2f s\n", t))
ctl <- rpart.control(maxdepth = 6, minbucket = 5, minsplit = 10, cp = 0, xval = 0, maxcompete = 0,
                     maxsurrogate = 0, usesurrogate = 2)
tm <- system.time(fit <- rpart(y ~ ., data = train, method = "class", parms = list(split = "gini"),
                               control = ctl))
fit_s <- tm[["elapsed"]]
cpu_s <- tm[["user.self"]] + tm[["sys.self"]]
misc <- function(d) mean(predict(fit, d, type = "class") != d$y)
cat(sprintf("rpart fit=%.2f s cpu=%.2f s leaves=%d train_misc=%.5f valid_misc=%.5f\n", fit_s, cpu_s,
            sum(fit$frame$var == "<leaf>"), misc(train), misc(valid)))
