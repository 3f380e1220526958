# R's side of bench/qjrlik_bench.cpp: glm(binomial) of the event y = 0 on the 50 inputs of the
# growing benchmark's table, on its complete rows, the nominal inputs in the reference coding with
# the last level the reference.  Prints the time of glm alone (reading the table is not timed),
# -2 log L, the intercept and its standard error.  Run: /usr/bin/time -v Rscript bench/qjrlik_compare.R
dir <- Sys.getenv("VEK_BENCH_DIR", "/tmp/vek_bench")
d <- read.csv(file.path(dir, "grow.csv"), na.strings = c("", "NA"))
d <- d[complete.cases(d), ]
for (j in 1:10) {
  v <- paste0("c", j)
  d[[v]] <- factor(d[[v]])
  contrasts(d[[v]]) <- contr.treatment(nlevels(d[[v]]), base = nlevels(d[[v]]))
}
d$ev <- as.numeric(d$y == 0)
d$y <- NULL
# QJR_BENCH_EFFECTS: the effects of a chosen model (names separated by blanks); all inputs without it.
eff <- strsplit(trimws(Sys.getenv("QJR_BENCH_EFFECTS", "")), "[[:space:]]+")[[1]]
form <- if (length(eff) > 0 && nzchar(eff[1])) reformulate(eff, response = "ev") else ev ~ .
t <- system.time(f <- glm(form, data = d, family = binomial(), control = glm.control(epsilon = 1e-10)))
cat(sprintf("R glm rows %d elapsed_s %.3f -2logL %.10f intercept %.10g se %.10g\n", nrow(d), t[["elapsed"]],
            deviance(f), coef(f)[1], sqrt(vcov(f)[1, 1])))
