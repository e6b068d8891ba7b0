# The steps of scripts/site.sh written in R:
#   Rscript scripts/site.R favicons PNG DIR  the favicons pkgdown links, from a
#                                            square rendering of the logo
#   Rscript scripts/site.R pages SITE        links, images and text of every page
#   Rscript scripts/site.R shots DIR         no screenshot is a single colour
#   Rscript scripts/site.R selftest          the two checks on a small made-up
#                                            site with known faults find each
#                                            of them and nothing else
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

# The file a reference on a page points at (the page itself for "#anchor"),
# with its fragment, so that anchors can be checked too; NULL for a
# reference with a scheme or a host (the web, data:, mailto:).
site_target <- function(url, page) {
  if (is.na(url) || !nzchar(url) || grepl("^[A-Za-z][A-Za-z0-9+.-]*:", url) || startsWith(url, "//")) {
    return(NULL)
  }
  fragment <- if (grepl("#", url, fixed = TRUE)) sub("^[^#]*#", "", url) else ""
  path <- utils::URLdecode(sub("[?#].*$", "", url))
  file <- if (!nzchar(path)) page else if (startsWith(path, "/")) path else file.path(dirname(page), path)
  if (nzchar(path) && (endsWith(path, "/") || dir.exists(file))) file <- file.path(file, "index.html")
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

# A site with one fault of each kind the checks look for, beside pages and
# references that are right; each check must report exactly the faults.
self_test <- function() {
  dir <- tempfile("site-selftest")
  site <- file.path(dir, "site")
  dir.create(file.path(site, "sub"), recursive = TRUE)
  text <- "<p>Enough words on this page for a reader to see that it is not blank at all.</p>"
  page <- function(file, body) {
    writeLines(c("<html><body><main>", "<div class='page-header'><h1>Title</h1></div>", body,
                 "</main></body></html>"), file.path(site, file))
  }
  page("index.html", c(text, "<h2 id='top'>Top</h2>",
                       "<a href='a.html'>a</a> <a href='a.html#there'>there</a> <a href='sub/'>sub</a>",
                       "<a href='#top'>top</a> <a href='https://example.org/x'>web</a>",
                       "<a href='mailto:x@example.org'>mail</a> <img src='fig.png'>",
                       "<a href='missing.html'>1</a> <a href='a.html#nowhere'>2</a> <a href='#gone'>3</a>",
                       "<a href='../outside.html'>4</a> <img src='empty.png'> <img src='none.png'> <img>"))
  page("a.html", c(text, "<p id='there'>there</p>"))
  page("sub/index.html", c(text, "<a href='../index.html#top'>back</a>"))
  page("blank.html", "<p>Hi.</p>")
  writeLines("<html><body>outside</body></html>", file.path(dir, "outside.html"))
  png::writePNG(array(c(rep(1, 50), rep(0, 50)), c(10, 10, 1)), file.path(site, "fig.png"))
  file.create(file.path(site, "empty.png"))
  expected_pages <- c("index.html: link missing.html is missing",
                      "index.html: link a.html#nowhere names no anchor of its page",
                      "index.html: link #gone names no anchor of its page",
                      "index.html: link ../outside.html points outside the site",
                      "index.html: image empty.png is empty or not an image",
                      "index.html: image none.png is missing",
                      "index.html: an image without a source",
                      "blank.html: blank (3 characters of text)")
  shots <- file.path(dir, "shots")
  dir.create(shots)
  png::writePNG(array(0.5, c(40, 60, 3)), file.path(shots, "flat.png"))
  png::writePNG(array(c(rep(1, 1200), rep(0, 2400), rep(1, 3600)), c(40, 60, 3)), file.path(shots, "drawn.png"))
  expected_shots <- "flat.png: the screenshot is a single colour"
  found <- list(pages = utils::capture.output(p <- check_pages(site)),
                shots = utils::capture.output(s <- check_shots(shots)))
  unlink(dir, recursive = TRUE)
  problems <- character()
  for (check in list(list("pages", p, expected_pages), list("shots", s, expected_shots))) {
    missed <- setdiff(check[[3]], check[[2]])
    extra <- setdiff(check[[2]], check[[3]])
    if (length(missed)) problems <- c(problems, paste0("self-test: ", check[[1]], " missed: ", missed))
    if (length(extra)) problems <- c(problems, paste0("self-test: ", check[[1]], " reported wrongly: ", extra))
  }
  if (!length(problems)) cat("site: the checks find every planted fault of a made-up site, and nothing else\n")
  problems
}

args <- commandArgs(trailingOnly = TRUE)
usage <- "usage: site.R favicons PNG DIR | pages SITE | shots DIR | selftest"
arity <- c(favicons = 3L, pages = 2L, shots = 2L, selftest = 1L)[args[1]]
if (is.na(arity) || length(args) != arity) {
  stop(usage, call. = FALSE)
}
problems <- switch(args[[1]], favicons = write_favicons(args[[2]], args[[3]]),
                   pages = check_pages(args[[2]]), shots = check_shots(args[[2]]),
                   selftest = self_test())
if (length(problems)) {
  cat(paste0("site: ", problems), sep = "\n")
  quit(status = 1)
}
