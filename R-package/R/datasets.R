#' European dipper capture histories
#'
#' Live recaptures of European dippers (*Cinclus cinclus*) in eastern France,
#' 1981 to 1987: 294 birds (141 males, 153 females) over 7 annual occasions,
#' all released after every capture. The classic example of open-population
#' capture-recapture analysis (Lebreton et al. 1992).
#'
#' @format A data frame with 294 rows, one per bird, and 2 columns:
#' \describe{
#'   \item{ch}{the capture history, a string of 7 characters, one per year
#'     1981 to 1987: `"1"` caught, `"0"` not caught.}
#'   \item{sex}{a factor, `"F"` (female) or `"M"` (male).}
#' }
#' Birds caught per year: 22, 60, 78, 80, 88, 98, 93; first caught per year:
#' 22, 49, 52, 45, 41, 46, 39.
#'
#' @section Files:
#' The same histories are installed as files, in the two formats the readers
#' take: `system.file("extdata", "dipper.inp", package = "cohmix")` (MARK
#' `.inp`, one line per bird with a male and a female frequency column, for
#' [read_inp()]) and `system.file("extdata", "dipper.csv", package =
#' "cohmix")` (columns `ch` and `sex`, for [read_ch_csv()]). The file
#' `SOURCES.txt` beside them says where every bundled file comes from.
#'
#' @source Data of G. Marzolin (Marzolin 1988), as analysed by Lebreton et
#' al. (1992).
#'
#' @references
#' Lebreton, J.-D., Burnham, K. P., Clobert, J. and Anderson, D. R. (1992).
#' Modeling survival and testing biological hypotheses using marked animals:
#' a unified approach with case studies. *Ecological Monographs* **62**,
#' 67--118.
#'
#' Marzolin, G. (1988). Polygynie du Cincle plongeur (*Cinclus cinclus*)
#' dans les côtes de Lorraine. *L'Oiseau et la Revue Française
#' d'Ornithologie* **58**, 277--286.
#'
#' @seealso [cohmix_data()] to build the data object, [cohmix_fit()] to fit
#'   a model.
#'
#' @examples
#' head(dipper)
#' table(dipper$sex)
#' # Birds caught on each occasion.
#' colSums(do.call(rbind, lapply(strsplit(dipper$ch, ""), as.integer)))
#' cohmix_data(dipper, groups = "sex")
"dipper"

#' Meadow vole capture histories (robust design)
#'
#' Adult male meadow voles (*Microtus pennsylvanicus*) live-trapped at the
#' Patuxent Wildlife Research Center, Maryland, from June to December 1981:
#' 171 males over 30 nights, 5 consecutive nights in each of 6 monthly
#' periods, 10 of them removed at their last capture (Nichols, Pollock and
#' Hines 1984; Williams, Nichols and Conroy 2002).
#'
#' The population may be taken as closed within a month and open between
#' months: a robust design (Kendall, Pollock and Brownie 1995), fitted in
#' cohmix by giving the intervals between the nights of one month length
#' zero. Collapsing each month's 5 nights to "caught that month" gives
#' 6-occasion monthly histories.
#'
#' @format A data frame with 171 rows, one per vole, and 2 columns:
#' \describe{
#'   \item{ch}{the capture history, a string of 30 characters, nights 1 to 5
#'     of each of the 6 months in turn: `"1"` caught, `"0"` not caught.}
#'   \item{freq}{`1`, or `-1` for the 10 voles removed at their last capture
#'     (the sign convention of MARK files: the history kind "loss").}
#' }
#'
#' @section Files:
#' The same histories are installed as
#' `system.file("extdata", "meadow_voles.csv", package = "cohmix")`
#' (columns `ch` and `freq`, for [read_ch_csv()]).
#'
#' @source Nichols, Pollock and Hines (1984); Williams, Nichols and Conroy
#' (2002), Tables 17.5 and 19.1.
#'
#' @references
#' Nichols, J. D., Pollock, K. H. and Hines, J. E. (1984). The use of a
#' robust capture-recapture design in small mammal population studies: a
#' field example with *Microtus pennsylvanicus*. *Acta Theriologica* **29**,
#' 357--365.
#'
#' Williams, B. K., Nichols, J. D. and Conroy, M. J. (2002). *Analysis and
#' Management of Animal Populations*. Academic Press, San Diego.
#'
#' Kendall, W. L., Pollock, K. H. and Brownie, C. (1995). A likelihood-based
#' approach to capture-recapture estimation of demographic parameters under
#' the robust design. *Biometrics* **51**, 293--308.
#'
#' @seealso [cohmix_data()], [cohmix_fit()].
#'
#' @examples
#' table(meadow_voles$freq)
#' # Monthly histories: caught on any night of the month.
#' nights <- do.call(rbind, lapply(strsplit(meadow_voles$ch, ""), as.integer))
#' monthly <- sapply(1:6, function(m) as.integer(rowSums(nights[, 5 * (m - 1) + 1:5]) > 0))
#' table(apply(monthly, 1, paste, collapse = ""))[1:5]
#' cohmix_data(meadow_voles)
"meadow_voles"

#' Black-kneed capsid capture histories
#'
#' Female black-kneed capsids (*Blepharidopterus angulatus*) marked and
#' recaptured in an orchard over 13 occasions (Muir 1957), the data Jolly
#' (1965) used to present his open-population model: 1189 animals, 7 of them
#' removed at their last capture.
#'
#' @format A data frame with one row per distinct history and 2 columns:
#' \describe{
#'   \item{ch}{the capture history, a string of 13 characters: `"1"` caught,
#'     `"0"` not caught.}
#'   \item{freq}{the number of animals with that history; negative for
#'     animals removed at their last capture (the history kind "loss").}
#' }
#'
#' @section Files:
#' The same histories are installed as
#' `system.file("extdata", "capsid.inp", package = "cohmix")` (MARK `.inp`,
#' for [read_inp()]).
#'
#' @source Muir (1957), as given by Jolly (1965).
#'
#' @references
#' Jolly, G. M. (1965). Explicit estimates from capture-recapture data with
#' both death and immigration-stochastic model. *Biometrika* **52**,
#' 225--247. \doi{10.2307/2333826}
#'
#' @seealso [cohmix_data()], [cohmix_fit()].
#'
#' @examples
#' sum(abs(capsid$freq))        # animals
#' sum(capsid$freq < 0)         # histories ending in a loss on capture
#' cohmix_data(capsid)
"capsid"
