# Expected node statistics of the engine's node statistics task on a small tree (root 1 with
# children 2 and 3; node 2 with children 4 and 5): per node the weighted total, the row count, the
# class weights and counts, the share of the root's weight and the posteriors, with priors from the
# data and with given priors.  Run: Rscript tools/refdata/make_syltn_ref.R
y    <- c(0, 1, 2, 0, 1, 1, 2, 0, 0, 1, 2, 2)
f    <- c(1, 2, 1, 3, 1, 1, 2, 1, 4, 1, 1, 2)
leaf <- c(4, 4, 5, 5, 3, 3, 4, 5, 3, 3, 4, 5)
nodes <- list(`1` = rep(TRUE, 12), `2` = leaf %in% c(4, 5), `3` = leaf == 3, `4` = leaf == 4, `5` = leaf == 5)
given <- c(0.5, 0.3, 0.2)
root_w <- sapply(0:2, function(k) sum(f[y == k]))
T <- sum(f)
factors <- list(data = rep(1, 3), given = T * given / root_w)
options(digits = 17)
for (id in names(nodes)) {
  s <- nodes[[id]]
  w <- sapply(0:2, function(k) sum(f[s & y == k]))
  n <- sapply(0:2, function(k) sum(s & y == k))
  cat(sprintf("node %s N=%d W=%.17g weights=%s counts=%s\n", id, sum(s), sum(f[s]),
              paste(sprintf("%.17g", w), collapse = ","), paste(n, collapse = ",")))
  for (m in names(factors)) {
    a <- factors[[m]] * w
    cat(sprintf("  %s share=%.17g posteriors=%s\n", m, sum(a) / T,
                paste(sprintf("%.17g", a / sum(a)), collapse = ",")))
  }
}
cat(sprintf("given factors=%s\n", paste(sprintf("%.17g", factors$given), collapse = ",")))
# An interval target on the same rows and frequencies: per node the weighted mean and the weighted
# variance about it (divided by the weight).
yv <- c(3.5, 1.25, 7, 2, 9.5, 4, 6.75, 0.5, 8, 3, 5.5, 2.25)
for (id in names(nodes)) {
  s <- nodes[[id]]
  w <- f[s]
  m <- sum(w * yv[s]) / sum(w)
  v <- sum(w * (yv[s] - m)^2) / sum(w)
  cat(sprintf("interval node %s W=%.17g mean=%.17g variance=%.17g share=%.17g\n", id, sum(w), m, v, sum(w) / T))
}
