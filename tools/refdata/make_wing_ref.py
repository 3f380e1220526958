#!/usr/bin/python3
"""Writes the reference fits of the node regression model tests.

Least squares: three inputs of the diabetes table bundled with sklearn (bmi, bp, s5), a copy of bmi
and a constant column, with weights 1 + (i mod 5) / 4, fitted by R's lm(weights = w).  The copy and
the constant get NA from lm (the sweep gives them 0).
Generalized logit: 240 rows of two inputs and three classes whose clouds overlap, weights
1 + (i mod 3) / 2, fitted by nnet::multinom(y ~ 0 + x1 + x2) with the last class as reference; the
two-class rows (classes 0 and 2 only) by glm(binomial) without intercept.

Run from the top of the source tree with Debian's python3-sklearn, r-base-core and r-cran-nnet:
    /usr/bin/python3 tools/refdata/make_wing_ref.py
The outputs are committed; the tests only read them.

wreg_ls_rows.csv:    bmi,bp,s5,y,w
wreg_ls_fit.csv:     name,value   (intercept, bmi, bp, s5, ase)
wreg_logit_rows.csv: x1,x2,y,w
wreg_logit_fit.csv:  name,value   (c0_x1, c0_x2, c1_x1, c1_x2, ase; b0_x1, b0_x2, bin_ase for two classes)"""
import subprocess
import numpy as np
from sklearn.datasets import load_diabetes

OUT = "kel/grow/testdata"


def main():
    X, y = load_diabetes(return_X_y=True)
    n = len(y)
    w = 1 + (np.arange(n) % 5) / 4
    with open(f"{OUT}/wreg_ls_rows.csv", "w") as f:
        f.write("bmi,bp,s5,y,w\n")
        for i in range(n):
            f.write(f"{X[i, 2]!r},{X[i, 3]!r},{X[i, 8]!r},{y[i]!r},{w[i]!r}\n")

    rng = np.random.default_rng(25)
    m = 240
    cls = np.arange(m) % 3
    centres = np.array([[0.0, 1.0], [1.0, 0.0], [0.5, 0.5]])
    x = centres[cls] + rng.normal(0, 0.8, size=(m, 2))
    x += 0.2  # away from the origin: no intercept in the model
    wl = 1 + (np.arange(m) % 3) / 2
    with open(f"{OUT}/wreg_logit_rows.csv", "w") as f:
        f.write("x1,x2,y,w\n")
        for i in range(m):
            f.write(f"{x[i, 0]!r},{x[i, 1]!r},{cls[i]},{wl[i]!r}\n")

    script = f"""
options(digits = 17)
d <- read.csv("{OUT}/wreg_ls_rows.csv")
d$dup <- d$bmi
d$const <- 1.5
f <- lm(y ~ bmi + bp + s5 + dup + const, data = d, weights = w)
cf <- coef(f)
ase <- sum(d$w * residuals(f)^2) / sum(d$w)
out <- data.frame(name = c("intercept", "bmi", "bp", "s5", "ase"),
                  value = c(cf[["(Intercept)"]], cf[["bmi"]], cf[["bp"]], cf[["s5"]], ase))
write.csv(out, "{OUT}/wreg_ls_fit.csv", row.names = FALSE, quote = FALSE)

library(nnet)
g <- read.csv("{OUT}/wreg_logit_rows.csv")
g$yf <- factor(g$y, levels = c(2, 0, 1))  # the last class is the reference
mf <- multinom(yf ~ 0 + x1 + x2, data = g, weights = w, maxit = 1000, reltol = 1e-15, abstol = 1e-15, trace = FALSE)
cm <- coef(mf)
p <- fitted(mf)  # columns 2, 0, 1
ind <- cbind(g$y == 2, g$y == 0, g$y == 1)
ase <- sum(g$w * rowSums((ind - p)^2)) / sum(g$w)
h <- g[g$y != 1, ]
b <- glm(I(y == 0) ~ 0 + x1 + x2, data = h, weights = w, family = quasibinomial, control = glm.control(epsilon = 1e-15, maxit = 100))
pb <- fitted(b)
bin_ase <- sum(h$w * ((h$y == 0) - pb)^2 * 2) / sum(h$w)
out <- data.frame(name = c("c0_x1", "c0_x2", "c1_x1", "c1_x2", "ase", "b0_x1", "b0_x2", "bin_ase"),
                  value = c(cm["0", "x1"], cm["0", "x2"], cm["1", "x1"], cm["1", "x2"], ase,
                            coef(b)[["x1"]], coef(b)[["x2"]], bin_ase))
write.csv(out, "{OUT}/wreg_logit_fit.csv", row.names = FALSE, quote = FALSE)
"""
    subprocess.run(["Rscript", "-e", script], check=True)


if __name__ == "__main__":
    main()
