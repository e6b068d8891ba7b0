# The steps of scripts/site.sh written in R:
#   Rscript scripts/site.R favicons PNG DIR  the favicons pkgdown links, from a
#                                            square rendering of the logo
#   Rscript scripts/site.R pages SITE        links, images and text of every page
#   Rscript scripts/site.R shots DIR         no screenshot is a single colour
# The checks print one line per problem and exit with status 1 when there is one.

# Area-average resampling of an image array (rows x columns x channels) to
# size x size pixels: each new pixel is the mean of the part of the old ones
# it covers.
resample <- function(img, size) {
  weights <- function(from) {
    edges <- seq(0, from, length.out = size + 1L)
    w <- outer(seq_len(size), seq_len(from), function(i, j)
      pmax(0, pmin(edges[i + 1L], j) - pmax(edges[i], j - 1)))
    w / rowSums(w)
  }
  rows <- weights(dim(img)[[1]])
  cols <- weights(dim(img)[[2]])
  out <- array(0, c(size, size, dim(img)[[3]]))
  for (k in seq_len(dim(img)[[3]])) out[, , k] <- rows %*% img[, , k] %*% t(cols)
  pmin(pmax(out, 0), 1)
}

write_favicons <- function(png_file, dir) {
  img <- png::readPNG(png_file)
  sizes <- c(`favicon-16x16.png` = 16, `favicon-32x32.png` = 32, `apple-touch-icon.png` = 180,
             `apple-touch-icon-120x120.png` = 120, `apple-touch-icon-76x76.png` = 76,
             `apple-touch-icon-60x60.png` = 60)
  for (f in names(sizes)) png::writePNG(resample(img, sizes[[f]]), file.path(dir, f))
  character()
}

# The file a reference on a page points at, or NA for one outside the site
# (another scheme or host) and for a reference to the page itself. The
# fragment is returned beside it, so that anchors can be checked too.
site_target <- function(url, page) {
  if (is.na(url) || !nzchar(url) || startsWith(url, "#") ||
      grepl("^[A-Za-z][A-Za-z0-9+.-]*:", url) || startsWith(url, "//")) {
    return(NULL)
  }
  fragment <- if (grepl("#", url, fixed = TRUE)) sub("^[^#]*#", "", url) else ""
  path <- utils::URLdecode(sub("[?#].*$", "", url))
  file <- if (startsWith(path, "/")) path else file.path(dirname(page), path)
  if (endsWith(path, "/") || dir.exists(file)) file <- file.path(file, "index.html")
  list(file = normalizePath(file, mustWork = FALSE), fragment = fragment)
}

# The text a reader sees in a page's main part (pkgdown's <main>, else the
# body) below its title, without scripts, styles and white space.
visible_text <- function(doc) {
  main <- xml2::xml_find_first(doc, "//main")
  if (inherits(main, "xml_missing")) main <- xml2::xml_find_first(doc, "//body")
  xml2::xml_remove(xml2::xml_find_all(
    main, ".//script | .//style | .//noscript | .//*[contains(@class, 'page-header')]"))
  gsub("[[:space:]]+", "", xml2::xml_text(main))
}

is_image_file <- function(file) {
  magic <- readBin(file, "raw", 8L)
  png <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))
  identical(magic, png) || identical(magic[1:3], as.raw(c(0xff, 0xd8, 0xff))) ||
    grepl("^<(\\?xml|svg)", rawToChar(readBin(file, "raw", 64L)))
}

check_pages <- function(site) {
  site <- normalizePath(site, mustWork = TRUE)
  pages <- list.files(site, "\\.html$", recursive = TRUE, full.names = TRUE)
  if (!length(pages)) return(sprintf("no HTML page in %s", site))
  ids <- new.env()
  anchors_of <- function(file) {
    if (is.null(ids[[file]])) {
      doc <- xml2::read_html(file)
      ids[[file]] <- c(xml2::xml_attr(xml2::xml_find_all(doc, "//*[@id]"), "id"),
                       xml2::xml_attr(xml2::xml_find_all(doc, "//a[@name]"), "name"))
    }
    ids[[file]]
  }
  references <- list(link = c("//a[@href]", "href"), image = c("//img", "src"),
                     stylesheet = c("//link[@href]", "href"), script = c("//script[@src]", "src"))
  problems <- character()
  for (page in pages) {
    rel <- substring(page, nchar(site) + 2L)
    doc <- xml2::read_html(page)
    refs <- do.call(rbind, lapply(names(references), function(kind) {
      spec <- references[[kind]]
      url <- xml2::xml_attr(xml2::xml_find_all(doc, spec[[1]]), spec[[2]])
      data.frame(kind = rep(kind, length(url)), url = url)
    }))
    for (i in seq_len(nrow(refs))) {
      kind <- refs$kind[[i]]
      url <- refs$url[[i]]
      if (kind == "image" && (is.na(url) || !nzchar(url))) {
        problems <- c(problems, sprintf("%s: an image without a source", rel))
        next
      }
      if (kind == "image" && startsWith(url, "data:image/")) next
      target <- site_target(url, page)
      if (is.null(target)) next
      if (!startsWith(target$file, site)) {
        problems <- c(problems, sprintf("%s: %s %s points outside the site", rel, kind, url))
      } else if (!file.exists(target$file)) {
        problems <- c(problems, sprintf("%s: %s %s is missing", rel, kind, url))
      } else if (kind == "image" && (file.size(target$file) == 0 || !is_image_file(target$file))) {
        problems <- c(problems, sprintf("%s: image %s is empty or not an image", rel, url))
      } else if (nzchar(target$fragment) && grepl("\\.html$", target$file) &&
                 !(utils::URLdecode(target$fragment) %in% anchors_of(target$file))) {
        problems <- c(problems, sprintf("%s: link %s names no anchor of its page", rel, url))
      }
    }
    text <- visible_text(doc)
    if (nchar(text) < 20L) {
      problems <- c(problems, sprintf("%s: blank (%d characters of text)", rel, nchar(text)))
    }
  }
  if (!length(problems)) {
    cat(sprintf("site: %d pages, every internal link and image resolves, none blank\n", length(pages)))
  }
  problems
}

# A screenshot is blank when (nearly) every pixel has one colour: a page that
# failed to render, or rendered white.
check_shots <- function(dir) {
  files <- list.files(dir, "\\.png$", full.names = TRUE)
  if (!length(files)) return(sprintf("no screenshot in %s", dir))
  problems <- character()
  for (f in files) {
    img <- png::readPNG(f)
    channels <- dim(img)[[3]]
    colour <- img[, , 1]
    for (k in seq_len(min(channels, 3L))[-1]) colour <- colour * 256 + img[, , k]
    share <- max(tabulate(match(colour, unique(as.vector(colour))))) / length(colour)
    cat(sprintf("site: %s, %d x %d, commonest colour %.1f%% of the pixels\n",
                basename(f), dim(img)[[2]], dim(img)[[1]], 100 * share))
    if (share > 0.995) problems <- c(problems, sprintf("%s: the screenshot is a single colour", basename(f)))
  }
  problems
}

args <- commandArgs(trailingOnly = TRUE)
usage <- "usage: site.R favicons PNG DIR | pages SITE | shots DIR"
arity <- c(favicons = 3L, pages = 2L, shots = 2L)[args[1]]
if (is.na(arity) || length(args) != arity) {
  stop(usage, call. = FALSE)
}
problems <- switch(args[[1]], favicons = write_favicons(args[[2]], args[[3]]),
                   pages = check_pages(args[[2]]), shots = check_shots(args[[2]]))
if (length(problems)) {
  cat(paste0("site: ", problems), sep = "\n")
  quit(status = 1)
}
