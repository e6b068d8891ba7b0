# Every route that prints an interval against one reference: the Wald
# interval on the link scale at the level asked for, from the SE of the
# fit's own table, back-transformed. Logit for probabilities, log(N - R)
# for N. A route at the wrong level (95% printed at 90%) or with another SE
# (predict(newdata =)) fails here.

bySex <- cohmix_data(dipper, groups = "sex")
fit <- cohmix_fit(bySex, model = list(Phi = ~sex, p = ~1, pent = ~time, N = ~sex))

reference <- function(est, se, link, level, floor = 0) {
  z <- qnorm(1 - (1 - level) / 2)
  if (link == "logit") {
    s <- se / (est * (1 - est))
    return(cbind(plogis(qlogis(est) - z * s), plogis(qlogis(est) + z * s)))
  }
  cbind(floor + (est - floor) * exp(-z * se / (est - floor)), floor + (est - floor) * exp(z * se / (est - floor)))
}

test_that("every interval route gives the reference interval at its level", {
  tab <- fit$reals[is.na(fit$reals$note), ]
  isN <- tab$parameter == "N"
  floorOf <- ifelse(isN, fit$design$R[tab$group], 0)
  linkOf <- ifelse(isN, "log", "logit")
  refRows <- function(level) t(vapply(seq_len(nrow(tab)), function(i)
    reference(tab$estimate[[i]], tab$se[[i]], linkOf[[i]], level, floorOf[[i]])[1, ], numeric(2)))
  ms <- cohmix_models(fit)
  avg <- rbind(ms$reals[c("label", "estimate", "se", "lcl", "ucl")], ms$N[c("label", "estimate", "se", "lcl", "ucl")])

  routes <- list(
    list(what = "the fit's table (printed)", level = 0.95, get = function(level) as.matrix(tab[c("lcl", "ucl")])),
    list(what = "confint()", level = 0.9, get = function(level) unname(confint(fit, tab$label, level = level))),
    list(what = "confint() at 95%", level = 0.95, get = function(level) unname(confint(fit, tab$label, level = level))),
    list(what = "predict()", level = 0.9, get = function(level) {
      t(vapply(seq_len(nrow(tab)), function(i) {
        par <- fit$design$params[[tab$parameter[[i]]]]
        pr <- predict(fit, tab$parameter[[i]], level = level)
        cell <- match(tab$label[[i]], par$label)
        c(pr$lcl[[cell]], pr$ucl[[cell]])
      }, numeric(2)))
    }),
    list(what = "cohmix_models() of one fit", level = 0.95, get = function(level) {
      t(vapply(seq_len(nrow(tab)), function(i) {
        lab <- if (tab$parameter[[i]] == "N") tab$label[[i]] else {
          par <- fit$design$params[[tab$parameter[[i]]]]
          cell <- match(tab$label[[i]], par$label)
          cohmix:::.average_labels(tab$parameter[[i]], data.frame(g = par$index$g, b = NA_integer_,
                                                               t = par$index$t, k = NA_integer_), fit$design)[[cell]]
        }
        unlist(avg[match(lab, avg$label), c("lcl", "ucl")])
      }, numeric(2)))
    })
  )
  for (r in routes) {
    expect_equal(unname(r$get(r$level)), refRows(r$level), tolerance = 1e-8, label = r$what)
  }

  # The derived superpopulation and the total N: the same formula above R.
  for (level in c(0.9, 0.95)) {
    sp <- cohmix_derived(fit, level = level, realised = FALSE)$superpopulation
    Ns <- tab[isN, ]
    expect_equal(sp$estimate[1:2], Ns$estimate)
    expect_equal(sp$se[1:2], Ns$se, tolerance = 1e-5)
    expect_equal(cbind(sp$lcl, sp$ucl)[1:2, ],
                 unname(reference(sp$estimate[1:2], sp$se[1:2], "log", level, unname(fit$design$R))), tolerance = 1e-8)
    total <- confint(fit, "N", level = level)
    expect_equal(unname(total[1, ]), c(sp$lcl[[3]], sp$ucl[[3]]), tolerance = 1e-4)
  }
})

test_that("predict(newdata =) gives the fit's own SE and interval for the fit's own cells", {
  for (level in c(0.9, 0.95)) {
    cases <- list(
      list(nm = "Phi", newdata = data.frame(sex = c("F", "M"))),
      list(nm = "p", newdata = data.frame(sex = c("F", "M"))),
      list(nm = "N", newdata = data.frame(group = c("F", "M"), sex = c("F", "M"))),
      list(nm = "N", newdata = data.frame(sex = c("F", "M")))
    )
    for (cs in cases) {
      own <- predict(fit, cs$nm, level = level)
      own <- own[match(cs$newdata$sex, as.character(own$group)), ]
      new <- predict(fit, cs$nm, newdata = cs$newdata, level = level)
      for (col in c("estimate", "se", "lcl", "ucl")) {
        expect_equal(new[[col]], own[[col]], tolerance = 1e-6, label = paste(cs$nm, col, level))
      }
    }
  }
})
