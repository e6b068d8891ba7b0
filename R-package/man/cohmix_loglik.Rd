\name{cohmix_loglik}
\alias{cohmix_loglik}
\title{Log-likelihood of the superpopulation model with a mixture of classes}
\description{
Evaluates the exact log-likelihood of the Jolly-Seber superpopulation model
in which the animals belong to one of \code{nClass} classes, each with its
own survival and capture probabilities.
}
\usage{
cohmix_loglik(data, N, entryProb, survival, capture, classProb = 1)
}
\arguments{
\item{data}{a \code{\link{cohmix_data}} object; anything else is passed to
  \code{cohmix_data} first.}
\item{N}{superpopulation size, at least \code{data$R}; need not be whole.}
\item{entryProb}{entry probability of each of the \code{nOcc} occasions,
  summing to 1.}
\item{survival}{array \code{[entry, occasion, class]} of dimension
  \code{(nOcc-1, nOcc-1, nClass)}: the probability that an animal of the class
  that entered at \code{entry} and is present at \code{occasion} is still
  present at the next occasion. A matrix is taken as one class.}
\item{capture}{array \code{[entry, occasion, class]} of dimension
  \code{(nOcc, nOcc, nClass)}: the probability that such an animal, present
  at \code{occasion}, is caught there. A matrix is one class.}
\item{classProb}{weight of each class, summing to 1.}
}
\details{
With \eqn{R} animals seen, \eqn{m_h} animals showing history \eqn{h},
\eqn{P(h)} its probability and \eqn{P_0} the probability of never being
caught,
\deqn{\log L = \log\Gamma(N+1) - \log\Gamma(N-R+1) - \sum_h \log m_h! +
  \sum_h m_h \log P(h) + (N-R)\log P_0.}
Only the cells with \code{entry <= occasion} of \code{survival} and
\code{capture} are used; the others are ignored and may hold anything,
\code{NA} included. All arguments are checked before the library is called;
an impossible history under the given parameters gives \code{-Inf} (or
\code{NaN}), as IEEE arithmetic does.
}
\value{The log-likelihood, a number.}
\seealso{\code{\link{cohmix_psibd}}, \code{\link{cohmix_data}}}
\examples{
d <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
K <- d$nOcc
cohmix_loglik(d, N = 350, entryProb = rep(1 / K, K),
              survival = array(0.6, c(K - 1, K - 1, 2)),
              capture = array(rep(c(0.3, 0.7), each = K * K), c(K, K, 2)),
              classProb = c(0.5, 0.5))
}
