# Demo: open-population analyses of the bundled real data with cohmix.
#   Rscript scripts/demo.R [output directory]
# 1. European dipper by sex (Marzolin's 294 birds, 7 annual occasions):
#    a small model set with formulas, selected by AICc.
# 2. Meadow voles (171 males, 6 monthly primary periods of 5 nights): zero
#    intervals within a month, entries only on the first night of a month,
#    survival per month and capture per month through a time covariate.
# 3. Black-kneed capsids (1189 animals, 13 occasions): a two-class mixture.
# Then derived abundance, goodness of fit and plots (PNG files in the
# output directory).
suppressPackageStartupMessages(library(cohmix))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[[1]] else "out"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
started <- proc.time()[["elapsed"]]
rule <- function(title) cat("\n", strrep("=", 76), "\n", title, "\n", strrep("=", 76), "\n", sep = "")
extdata <- function(f) system.file("extdata", f, package = "cohmix")

## Dipper by sex
dipper <- cohmix_data(read_ch_csv(extdata("dipper.csv")), groups = "sex")
rule("European dipper (Cinclus cinclus), 1981-1987, by sex")
print(dipper)

models <- list(
  `Phi(.) p(.)` = list(Phi = ~1, p = ~1, pent = ~time, N = ~sex),
  `Phi(sex) p(.)` = list(Phi = ~sex, p = ~1, pent = ~time, N = ~sex),
  `Phi(flood) p(.)` = list(Phi = ~flood, p = ~1, pent = ~time, N = ~sex),
  `Phi(t) p(t)` = list(Phi = ~time, p = ~time, pent = ~time, N = ~sex)
)
# The major flood of 1983 lowered survival over the intervals 1982-83 and
# 1983-84 (Lebreton et al. 1992).
flood <- data.frame(flood = factor(c(0, 1, 1, 0, 0, 0, 0)))
fits <- lapply(models, function(m) cohmix_fit(dipper, model = m, tcov = flood))
rule("Dipper: Phi(~sex) p(~1) pent(~time) N(~sex)")
print(fits[["Phi(sex) p(.)"]])
rule("Dipper: Phi(~time) p(~time) pent(~time) N(~sex): confounded parameters named, K counted")
print(fits[["Phi(t) p(t)"]])
rule("Dipper: model selection")
print(do.call(cohmix_models, unname(fits)))

## Meadow voles: robust design
rule("Meadow voles (Microtus pennsylvanicus), 6 months x 5 nights")
voles <- cohmix_data(read_ch_csv(extdata("meadow_voles.csv")))
print(voles)
months <- c("Jun", "Jul", "Aug", "Sep", "Oct", "Nov")
nights <- data.frame(month = factor(rep(months, each = 5), levels = months), night = rep(1:5, 6))
withinMonth <- rep(c(0, 0, 0, 0, 1), 6)[1:29]
volesFit <- cohmix_fit(voles, model = list(Phi = ~month, p = ~month, pent = ~time),
                       intervals = withinMonth, tcov = nights,
                       fixed = list(pent = data.frame(night = 2:5, value = 0)))
cat("\nIntervals: 0 between the nights of a month, 1 between months;",
    "pent fixed to 0 on nights 2 to 5.\n\n")
print(volesFit)

## Capsids: a mixture
rule("Black-kneed capsids: two classes differing in capture")
capsid <- cohmix_data(read_inp(extdata("capsid.inp")))
capsidFits <- list(one = cohmix_fit(capsid),
                   two = cohmix_fit(capsid, model = list(p = ~class), nClass = 2))
print(capsidFits$two)
cat(sprintf("\nlogLik one class %.4f, two classes %.4f\n", capsidFits$one$logLik, capsidFits$two$logLik))

## Derived abundance
rule("Dipper Phi(~sex) p(~1): derived abundance per occasion")
print(cohmix_derived(fits[["Phi(sex) p(.)"]]))

## Plots
files <- cohmix_write_plots(fits[["Phi(sex) p(.)"]], out, "dipper-sex")
rule("Plots")
if (length(files)) {
  cat("Wrote", length(files), "PNG files:\n")
  cat(paste0("  ", normalizePath(files)), sep = "\n")
} else {
  cat("No PNG device available: no plots written.\n")
}

## Goodness of fit
# The CJS component tests of the dipper by sex, then a parametric bootstrap
# of Phi(.) p(.) with a few dozen replicates: its p-value and c-hat, and the
# model refitted with that c-hat (QAICc, SEs inflated by sqrt(c-hat)). The
# replicates run under the session's future plan, sequential here;
# future::plan(future::multisession) spreads them over the cores and gives
# the same numbers.
rule("Dipper by sex: goodness of fit of the CJS part (TESTs 3.SR, 3.SM, 2.CT, 2.CL)")
print(cohmix_gof(dipper))
gofFit <- fits[["Phi(.) p(.)"]]
rule("Dipper by sex, Phi(.) p(.): parametric bootstrap, 30 replicates")
gofStarted <- proc.time()[["elapsed"]]
gofBoot <- cohmix_bootstrap(gofFit, nsim = 30, seed = 1)
print(gofBoot)
cat(sprintf("(%.1f s on %d worker(s))\n", proc.time()[["elapsed"]] - gofStarted, future::nbrOfWorkers()))
gofQuasi <- update(gofFit, chat = max(1, gofBoot$chat))
phi <- function(f) f$reals[f$reals$parameter == "Phi", c("estimate", "se")]
cat(sprintf("With c-hat %.3f: QAICc %.2f (AICc %.2f); SE of Phi %.4f (was %.4f)\n", gofQuasi$chat,
            gofQuasi$QAICc, gofFit$AICc, phi(gofQuasi)$se, phi(gofFit)$se))

cat(sprintf("\nDone in %.1f s.\n", proc.time()[["elapsed"]] - started))
