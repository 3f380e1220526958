# R's side of bench/qjreg_score_bench.sh: glm(binomial) of the event y = 0 on the 50 inputs of the
# growing benchmark's table (complete rows, the nominal inputs in the reference coding with the
# last level the reference), then predict(type = "response") on all 1,000,000 rows, timed alone.
# Run: Rscript bench/qjrscore_compare.R
dir <- Sys.getenv("VEK_BENCH_DIR", "/tmp/vek_bench")
d <- read.csv(file.path(dir, "grow.csv"), na.strings = c("", "NA"))
for (j in 1:10) {
  v <- paste0("c", j)
  d[[v]] <- factor(d[[v]])
  contrasts(d[[v]]) <- contr.treatment(nlevels(d[[v]]), base = nlevels(d[[v]]))
}
d$ev <- as.numeric(d$y == 0)
d$y <- NULL
f <- glm(ev ~ ., data = d[complete.cases(d), ], family = binomial())
t <- system.time(p <- predict(f, newdata = d, type = "response"))
cat(sprintf("R predict rows %d elapsed_s %.3f rows_per_s %.0f\n", nrow(d), t[["elapsed"]], nrow(d) / t[["elapsed"]]))
