\name{cohmix_data}
\alias{cohmix_data}
\alias{print.cohmix_data}
\title{Capture histories sorted into the model's history groups}
\description{
Pools identical capture histories and sorts the animals into the five groups
of the superpopulation model, according to what is known of their entry and
departure.
}
\usage{
cohmix_data(x, freq = NULL, entry = NULL, left = NULL, fixedEntry = NULL)
\method{print}{cohmix_data}(x, ...)
}
\arguments{
\item{x}{capture histories: a character vector of 0/1 strings, a 0/1
  (integer, numeric or logical) matrix of animals by occasions, or a data
  frame with a column \code{ch} (and \code{freq}). For \code{print}, a
  \code{cohmix_data} object.}
\item{freq}{number of animals with each history; defaults to the data
  frame's \code{freq} column, or 1. A negative value marks animals lost on
  capture.}
\item{entry}{optional known entry occasion of each row, 1-based, \code{NA}
  when unknown. It may not lie after the row's first capture.}
\item{left}{optional logical: the animals are known to have left the
  population in the interval after their last capture.}
\item{fixedEntry}{optional logical: the animals entered at their first
  capture.}
\item{...}{ignored.}
}
\details{
The groups are: 1, ordinary histories (entry and departure unknown); 2,
losses on capture (removed at the last capture), from negative frequencies;
3, left after the last capture; 4, known entry occasion; 5, entered at first
capture. A row may belong to one of groups 2 to 5 at most. Animals of group 4
are not counted in the superpopulation size.

Identical histories are pooled within their group (group 4: same history and
entry). The library behind \code{\link{cohmix_loglik}} ignores a group 2 to 5
that has exactly one row, so such a lone row is stored with a copy of
frequency 0: the group then counts with exactly that row's contribution.

A history without any capture is rejected: an animal never caught cannot be
part of the data.
}
\value{
An object of class \code{"cohmix_data"}: a list with \code{nOcc} (number of
occasions), \code{R} (animals counted in the superpopulation: all but the
known-entry animals), \code{groups} (a list of five, each with an integer
matrix \code{hist} and integer vector \code{freq}; group 4 also has
\code{entry}, its entry occasions 0-based) and \code{ch} (a data frame of the
distinct histories with \code{freq}, \code{group} and \code{entry}).
}
\seealso{\code{\link{read_inp}}, \code{\link{cohmix_loglik}}}
\examples{
d <- cohmix_data(c("0110", "1000", "0110", "0011"), freq = c(2, 1, 1, -1))
d
d$groups[[2]]   # the lone loss with its zero-frequency copy
}
