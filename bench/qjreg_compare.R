# R's side of bench/qjreg_bench.sh: lm of y on the 50 inputs of the growing benchmark's table, on
# its complete rows, the nominal inputs in the reference coding with the last level the reference.
# Prints the time of lm alone (reading the table is not timed) and the intercept.
dir <- Sys.getenv("VEK_BENCH_DIR", "/tmp/vek_bench")
d <- read.csv(file.path(dir, "grow.csv"), na.strings = c("", "NA"))
d <- d[complete.cases(d), ]
for (j in 1:10) {
  v <- paste0("c", j)
  d[[v]] <- factor(d[[v]])
  contrasts(d[[v]]) <- contr.treatment(nlevels(d[[v]]), base = nlevels(d[[v]]))
}
t <- system.time(f <- lm(y ~ ., data = d))
cat(sprintf("R lm rows %d elapsed_s %.3f intercept %.10g\n", nrow(d), t[["elapsed"]], coef(f)[1]))
