\name{cohmix-package}
\alias{cohmix-package}
\docType{package}
\title{Jolly-Seber superpopulation likelihoods with finite mixtures}
\description{
Exact log-likelihood of the Jolly-Seber superpopulation model for open
populations with a finite mixture of classes (\code{\link{cohmix_loglik}}),
the entry-exit posterior table of the single-class model
(\code{\link{cohmix_psibd}}), readers for MARK \code{.inp} and CSV capture
histories (\code{\link{read_inp}}) and the data constructor
(\code{\link{cohmix_data}}). The data sets in \code{extdata} are described in
its file \code{SOURCES.txt}.
}
