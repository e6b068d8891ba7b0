\name{cohmix_psibd}
\alias{cohmix_psibd}
\title{History probabilities and the entry-exit table of the single-class model}
\description{
For the single-class superpopulation model, the probability of each observed
history, the probability of never being caught, and the expected share of
the superpopulation that entered at each occasion and was last present at
each occasion.
}
\usage{
cohmix_psibd(x, freq = NULL, N, entryProb, survival, capture)
}
\arguments{
\item{x}{a \code{\link{cohmix_data}} object, whose animals counted in the
  superpopulation (all groups but the known-entry one) are pooled by history;
  or 0/1 history strings, a 0/1 matrix or a data frame with \code{ch}.}
\item{freq}{animals per row of \code{x} when it is not a \code{cohmix_data}
  object; default 1.}
\item{N}{superpopulation size, at least the number of animals seen.}
\item{entryProb}{entry probability of each occasion, summing to 1.}
\item{survival}{\code{(nOcc-1) x (nOcc-1)} matrix \code{[entry, occasion]}.}
\item{capture}{\code{nOcc x nOcc} matrix \code{[entry, occasion]}.}
}
\details{
Every animal seen contributes its posterior distribution over entry and exit
occasions given its history; the \code{N - R} animals never seen contribute
the distribution given that an animal is never caught. The table therefore
sums to 1.
}
\value{
A list with \code{entryExit} (\code{nOcc x nOcc} matrix with dimnames
\code{entry} and \code{exit}, zero below the diagonal), \code{histProb} (the
probability of each distinct history, named by it) and \code{unseenProb}.
}
\seealso{\code{\link{cohmix_loglik}}}
\examples{
d <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
K <- d$nOcc
pb <- cohmix_psibd(d, N = 350, entryProb = rep(1 / K, K),
                   survival = matrix(0.6, K - 1, K - 1), capture = matrix(0.5, K, K))
round(pb$entryExit, 3)
pb$unseenProb
}
