# Type 3 F tests from R (Debian r-base-core): drop1(lm(y ~ ..., contrasts = contr.sum), . ~ ., test = "F").
# Writes qjr/estimate/testdata/qjr_type3_<case>.csv: effect (the design's effect index), Df, F;
# and qjr/estimate/testdata/diab3.csv, the diabetes table with an age group for a crossing whose
# cells are all filled.
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(sub("--file=", "", args[grep("--file=", args)]))
data <- file.path(here, "..", "..", "examples", "data")
outdir <- file.path(here, "..", "..", "qjr", "estimate", "testdata")
options(contrasts = c("contr.sum", "contr.poly"))

write_case <- function(name, fit, effects) {
  d <- drop1(fit, . ~ ., test = "F")
  m <- cbind(effect = unname(effects[rownames(d)[-1]]), df = d$Df[-1], F = d$`F value`[-1])
  write.csv(format(as.data.frame(m), digits = 17), file.path(outdir, paste0("qjr_type3_", name, ".csv")),
            row.names = FALSE, quote = FALSE)
}

credit <- read.csv(file.path(data, "credit.csv"), na.strings = c("", "NA"))
credit <- credit[complete.cases(credit[, c("income", "job", "region", "age")]), ]
credit$job <- factor(credit$job)
credit$region <- factor(credit$region)
fit <- lm(income ~ job + region + job:region + age, credit)
write_case("credit", fit, c(job = 1, region = 2, "job:region" = 3, age = 4))

diab <- read.csv(file.path(data, "diabetes.csv"))
diab$agegrp <- as.character(cut(diab$age, c(0, 40, 55, 100), labels = c("young", "mid", "old")))
write.csv(diab[, c("sex", "agegrp", "bmi", "progression")], file.path(outdir, "diab3.csv"), row.names = FALSE, quote = FALSE)
diab$sex <- factor(diab$sex)
diab$agegrp <- factor(diab$agegrp)
fit <- lm(progression ~ sex + agegrp + sex:agegrp + bmi, diab)
write_case("diabetes", fit, c(sex = 1, agegrp = 2, "sex:agegrp" = 3, bmi = 4))
