# R's side of bench/qjrdesign_bench.cpp (Debian r-base-core): on the complete rows of the growing
# benchmark's table, the design matrix of the 50 inputs (nominal inputs in the reference coding,
# the last level the reference), the cross-products with y and the solution of the normal
# equations.  Reading the table is not timed.  Run: Rscript bench/qjrdesign_compare.R
dir <- Sys.getenv("VEK_BENCH_DIR", "/tmp/vek_bench")
d <- read.csv(file.path(dir, "grow.csv"), na.strings = c("", "NA"))
names(d)[1] <- "y"
d <- d[complete.cases(d), ]
for (j in 1:10) {
  v <- paste0("c", j)
  d[[v]] <- factor(d[[v]])
  contrasts(d[[v]]) <- contr.treatment(nlevels(d[[v]]), base = nlevels(d[[v]]))
}
t <- system.time({
  X <- model.matrix(y ~ ., d)
  C <- crossprod(cbind(X, d$y))
  k <- ncol(X)
  b <- solve(C[1:k, 1:k], C[1:k, k + 1])
})
cat(sprintf("rows %d columns %d elapsed_s %.3f intercept %.10g\n", nrow(d), ncol(X), t[["elapsed"]], b[1]))
