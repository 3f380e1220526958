# R's side of bench/qjreg_score_bench.sh: the glm fit of bench/qjrlik_compare.R (the event y = 0 on
# the 50 inputs of the growing benchmark's complete rows), then predict(type = "response") on those
# rows, timed alone.  Run from the top folder: Rscript bench/qjrscore_compare.R
source(file.path("bench", "qjrlik_compare.R"))
t <- system.time(p <- predict(f, newdata = d, type = "response"))
cat(sprintf("R predict rows %d elapsed_s %.3f rows_per_s %.0f\n", nrow(d), t[["elapsed"]], nrow(d) / t[["elapsed"]]))
