\name{read_inp}
\alias{read_inp}
\alias{read_ch_csv}
\title{Read capture histories from a MARK .inp file or a CSV file}
\description{
Reads capture histories with their frequencies. \code{read_inp} reads the
MARK \code{.inp} format: one record per line, the history string, one
frequency per group (for example per sex) and a closing \code{;};
\code{/* ... */} comments may appear anywhere and span lines.
\code{read_ch_csv} reads a CSV file with a column \code{ch} and an optional
column \code{freq}.
}
\usage{
read_inp(file)
read_ch_csv(file)
}
\arguments{
\item{file}{a file name. \code{read_inp} also takes a data frame with a
  character column \code{ch} and a column \code{freq}, which it checks the
  same way.}
}
\details{
A negative frequency is MARK's mark of animals not released after their last
capture (losses on capture); it is kept negative here and turned into the
loss group by \code{\link{cohmix_data}}. A record that mixes negative and
positive group frequencies is rejected. Histories must consist of the
characters 0 and 1 and all have the same length; frequencies must be whole
numbers. Any violation stops with an error naming the file and the line.
}
\value{
A data frame with a character column \code{ch}, an integer column
\code{freq} (for \code{.inp} files the sum of the group columns) and, when an
\code{.inp} file has several frequency columns, integer columns
\code{freq_1}, \code{freq_2}, \ldots{}. \code{read_ch_csv} keeps the file's
other columns.
}
\seealso{\code{\link{cohmix_data}}}
\examples{
dipper <- read_inp(system.file("extdata", "dipper.inp", package = "cohmix"))
sum(dipper$freq)
voles <- read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix"))
sum(voles$freq < 0)
}
