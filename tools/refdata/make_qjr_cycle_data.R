# The table tests/data/qjr_sel_cycle.csv: a stepwise least-squares selection (SLENTRY=0.55,
# SLSTAY=0.07) that enters a, b and the CLASS effect c, then removes b and c in one backward phase
# and so comes back to the model {a} of step 1 (a cycle that ends the selection).  The numeric b
# follows the levels of c: alone it carries c's trend on 1 degree of freedom, given c it adds
# nothing, and c given b adds its remaining pattern.  The partial F tests of every step are checked
# here with lm and anova; the script stops when the path would be another.
# Run: Rscript tools/refdata/make_qjr_cycle_data.R [output file]
pF <- function(small, big, d) anova(lm(small, data = d), lm(big, data = d))$`Pr(>F)`[2]
SLE <- 0.55; SLS <- 0.07
set.seed(258)
n <- 24; k <- 5
cl <- rep(1:k, length.out = n)
b <- cl + rnorm(n, sd = runif(1, 0.1, 1.5))
a <- rnorm(n)
eff <- rnorm(k) * runif(1, 0.2, 2)
y <- 3 * a + runif(1, 0, 1) * cl + eff[cl] + rnorm(n)
d <- data.frame(y = round(y, 3), a = round(a, 3), b = round(b, 3), c = cl)
d$c <- factor(d$c)
p <- c(A = pF(y ~ 1, y ~ a, d), B = pF(y ~ 1, y ~ b, d), C = pF(y ~ 1, y ~ c, d),
       BgA = pF(y ~ a, y ~ a + b, d), CgA = pF(y ~ a, y ~ a + c, d), AgB = pF(y ~ b, y ~ a + b, d),
       CgAB = pF(y ~ a + b, y ~ a + b + c, d), BgAC = pF(y ~ a + c, y ~ a + b + c, d),
       AgBC = pF(y ~ b + c, y ~ a + b + c, d), AgC = pF(y ~ c, y ~ a + c, d))
print(signif(p, 6))
stopifnot(p["A"] < min(p["B"], p["C"]), p["A"] < SLS,            # step 1: +a, and a stays
          p["BgA"] < p["CgA"], p["BgA"] < SLS, p["AgB"] < SLS,     # step 2: +b, both stay
          p["CgAB"] < SLE,                                         # step 3: +c
          p["BgAC"] >= SLS, p["BgAC"] > max(p["CgAB"], p["AgBC"]), # step 4: -b
          p["CgA"] >= SLS, p["CgA"] > p["AgC"])                    # step 5: -c, the model of step 1
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) > 0) args[1] else "tests/data/qjr_sel_cycle.csv"
write.csv(data.frame(y = d$y, a = d$a, b = d$b, c = cl), out, row.names = FALSE, quote = FALSE)
