# Demo: the superpopulation model fitted to the European dipper data
# (Marzolin's 294 birds, 7 annual occasions 1981-1987).
#   Rscript scripts/demo.R [output directory]
# Fits constant survival and capture with one class and with two classes
# that differ in capture, prints both fits, the posterior entry x exit table
# and abundance per occasion with delta-method SEs, and writes the plots.
suppressPackageStartupMessages(library(cohmix))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[[1]] else "out"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
started <- proc.time()[["elapsed"]]

rule <- function(title) cat("\n", strrep("=", 72), "\n", title, "\n", strrep("=", 72), "\n", sep = "")

dipper <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
rule("Data: European dipper (Cinclus cinclus), Marzolin 1981-1987")
print(dipper)

rule("Fit 1: Phi(.) p(.), one class")
fit1 <- cohmix_fit(dipper, survival = "constant", capture = "constant")
cat("\n")
print(fit1)

rule("Fit 2: Phi(.) p(.), two classes differing in capture")
fit2 <- cohmix_fit(dipper, survival = "constant", capture = "constant", nClass = 2)
cat("\n")
print(fit2)

rule("Model comparison")
cmp <- data.frame(model = c("Phi(.) p(.), 1 class", "Phi(.) p(.), 2 classes"),
                  logLik = c(fit1$logLik, fit2$logLik), npar = c(fit1$npar, fit2$npar),
                  AIC = AIC(fit1, fit2)$AIC)
cmp$dAIC <- cmp$AIC - min(cmp$AIC)
print(cmp, row.names = FALSE, digits = 6)

rule("Derived quantities of fit 1 (one class)")
der1 <- cohmix_derived(fit1)
print(der1)

rule("Derived quantities of fit 2 (two classes)")
der2 <- cohmix_derived(fit2)
cat("Abundance per occasion:\n")
print(der2$abundance, digits = 4, row.names = FALSE)

files <- c(cohmix_plots(der1, out, "dipper-1class"), cohmix_plots(der2, out, "dipper-2class"))
rule("Plots")
if (length(files)) {
  cat("Wrote", length(files), "PNG files:\n")
  cat(paste0("  ", normalizePath(files)), sep = "\n")
} else {
  cat("No PNG device available: no plots written.\n")
}
cat(sprintf("\nDone in %.1f s.\n", proc.time()[["elapsed"]] - started))
