# Formulas on design data: the model matrices of the estimated cells,
# checked against matrices written out by hand, and the errors of a model
# description.

# Four occasions, two groups (sex F and M).
design_data <- function() {
  cohmix_data(data.frame(ch = c("1100", "0110", "0011", "1010", "0101"),
                         sex = c("F", "F", "M", "M", "F"), stringsAsFactors = FALSE), groups = "sex")
}

design_of <- function(model, ...) cohmix:::.cohmix_design(design_data(), model, ...)

# The model matrix of the estimated cells of one parameter, without the
# parameter prefix of its column names.
estimated_matrix <- function(des, nm) {
  par <- des$params[[nm]]
  X <- par$X[par$estimated, , drop = FALSE]
  colnames(X) <- sub(paste0("^", nm, ":"), "", colnames(X))
  rownames(X) <- NULL
  X
}

test_that("model matrices follow the formulas", {
  one <- c(1, 1, 1)
  F <- c(1, 1, 1, 0, 0, 0)
  cases <- list(
    list(nm = "Phi", model = list(Phi = ~1), X = cbind(`(Intercept)` = rep(1, 6))),
    list(nm = "Phi", model = list(Phi = ~sex), X = cbind(`(Intercept)` = 1, sexM = 1 - F)),
    list(nm = "Phi", model = list(Phi = ~sex - 1), X = cbind(sexF = F, sexM = 1 - F)),
    list(nm = "Phi", model = list(Phi = ~Time), args = list(intervals = c(1, 2, 0.5)),
         X = cbind(`(Intercept)` = 1, Time = rep(c(0, 1, 3), 2))),
    list(nm = "Phi", model = list(Phi = ~I(Time^2)), X = cbind(`(Intercept)` = 1, `I(Time^2)` = rep(c(0, 1, 4), 2))),
    list(nm = "p", model = list(p = ~time),
         X = cbind(`(Intercept)` = 1, time2 = rep(c(0, 1, 0, 0), 2), time3 = rep(c(0, 0, 1, 0), 2),
                   time4 = rep(c(0, 0, 0, 1), 2))),
    list(nm = "p", model = list(p = ~sex:Time), X = cbind(`(Intercept)` = 1, `sexF:Time` = c(0:3, 0, 0, 0, 0),
                                                         `sexM:Time` = c(0, 0, 0, 0, 0:3))),
    list(nm = "p", model = list(p = ~effort), args = list(tcov = data.frame(effort = c(2, 4, 4, 1))),
         X = cbind(`(Intercept)` = 1, effort = rep(c(2, 4, 4, 1), 2))),
    # The first occasion of each group is the multinomial baseline: pent's
    # matrix describes occasions 2 to 4, its reference level is occasion 2.
    list(nm = "pent", model = list(pent = ~time),
         X = cbind(`(Intercept)` = 1, time3 = rep(c(0, 1, 0), 2), time4 = rep(c(0, 0, 1), 2))),
    list(nm = "pent", model = list(pent = ~1), X = cbind(`(Intercept)` = rep(1, 6))),
    list(nm = "N", model = list(N = ~group), X = cbind(`(Intercept)` = 1, groupM = c(0, 1))),
    list(nm = "N", model = list(N = ~1), X = cbind(`(Intercept)` = c(1, 1))),
    # Cohorts: one cell per entry occasion b <= t, ordered by b, then t.
    list(nm = "Phi", model = list(Phi = ~entry),
         X = cbind(`(Intercept)` = 1, entry2 = rep(c(0, 0, 0, 1, 1, 0), 2), entry3 = rep(c(0, 0, 0, 0, 0, 1), 2))),
    list(nm = "p", model = list(p = ~class + time), args = list(nClass = 2),
         X = cbind(`(Intercept)` = 1, class2 = rep(rep(0:1, each = 4), 2), time2 = rep(c(0, 1, 0, 0), 4),
                   time3 = rep(c(0, 0, 1, 0), 4), time4 = rep(c(0, 0, 0, 1), 4))),
    list(nm = "pi", model = list(p = ~class), args = list(nClass = 3),
         X = cbind(`class2:(Intercept)` = c(1, 0, 1, 0), `class3:(Intercept)` = c(0, 1, 0, 1)))
  )
  for (case in cases) {
    des <- do.call(design_of, c(list(case$model), case$args))
    expect_equal(estimated_matrix(des, case$nm), case$X, info = deparse(case$model))
  }
})

test_that("columns that reach only fixed cells or zero-length intervals are dropped", {
  des <- design_of(list(Phi = ~time, pent = ~time), intervals = c(1, 0, 1),
                   fixed = list(pent = data.frame(time = 4, value = 0)))
  expect_identical(colnames(estimated_matrix(des, "Phi")), c("(Intercept)", "time3"))
  expect_true(all(des$params$Phi$structural[des$params$Phi$index$t == 2]))
  expect_identical(colnames(estimated_matrix(des, "pent")), c("(Intercept)", "time3"))
  expect_identical(des$npar, 2L + 2L + 1L + 2L)
  # Fixed pent cells keep their value, the free ones share the rest.
  reals <- .real_cells(des, numeric(des$npar))
  expect_equal(reals$pent[des$params$pent$index$g == 1], c(1, 1, 1, 0) / 3)
})

test_that("p at occasions without captures is fixed at 0 where it moves alone, and so are entries never seen", {
  # Five occasions: nobody caught at 5; in group M nobody at 2 either.
  d <- cohmix_data(data.frame(ch = c("11000", "01100", "00110", "10100", "00100", "10010"),
                              sex = rep(c("F", "M"), each = 3), stringsAsFactors = FALSE), groups = "sex")
  fixedAt <- function(par, value) {
    hit <- par$fixed %in% value
    sort(unique(paste0(c("F", "M")[par$index$g[hit]], par$index$t[hit])))
  }
  none <- character(0)
  cases <- list(
    list(model = list(p = ~time), p = c("F5", "M5"), entry = c("F5", "M5")),
    list(model = list(p = ~sex * time), p = c("F5", "M2", "M5"), entry = c("F5", "M5")),
    # M's occasion 2 shares the coefficient time2 with F's, which caught
    # animals; occasion 5 has a coefficient of its own.
    list(model = list(p = ~sex + time), p = c("F5", "M5"), entry = c("F5", "M5")),
    # Shared with occasions that caught animals: the empty ones are data.
    list(model = list(p = ~Time), p = none, entry = none),
    list(model = list(p = ~1), p = none, entry = none),
    list(model = list(p = ~time, pent = ~1), p = c("F5", "M5"), entry = none),
    # f's and gamma's cell 4 is the interval whose recruits enter at 5.
    list(model = list(p = ~time, f = ~time), p = c("F5", "M5"), entry = c("F4", "M4")),
    list(model = list(p = ~time, gamma = ~time), p = c("F5", "M5"), entry = c("F4", "M4")),
    list(model = list(p = ~time, lambda = ~time), p = c("F5", "M5"), entry = none)
  )
  for (case in cases) {
    des <- cohmix:::.cohmix_design(d, case$model)
    entry <- des$params[[des$entry]]
    expect_identical(fixedAt(des$params$p, 0), case$p, info = deparse(case$model))
    value <- if (des$entry == "gamma") 1 else 0
    expect_identical(fixedAt(entry, value), case$entry, info = deparse(case$model))
  }
  # A cell the user fixed keeps the user's value.
  des <- cohmix:::.cohmix_design(d, list(p = ~time), fixed = list(p = data.frame(time = 5, value = 0.3)))
  expect_identical(fixedAt(des$params$p, 0.3), c("F5", "M5"))
  expect_identical(fixedAt(des$params$pent, 0), none)
})

test_that("real cells map onto the library's arrays of each group", {
  des <- design_of(list(Phi = ~sex + time, p = ~entry), intervals = c(1, 2, 1))
  beta <- seq_len(des$npar) / 10
  model <- cohmix:::.model_object(des)
  b <- stats::setNames(beta, des$betaNames)
  for (g in 1:2) {
    arr <- cohmix:::.model_arrays(model, beta, g)
    male <- g == 2
    for (t in 1:3) for (bb in 1:t) {
      phi <- plogis(b[["Phi:(Intercept)"]] + male * b[["Phi:sexM"]] +
                      if (t > 1) b[[paste0("Phi:time", t)]] else 0)
      expect_equal(arr$survival[bb, t, 1], phi^c(1, 2, 1)[t])
    }
    for (t in 1:4) for (bb in 1:t) {
      expect_equal(arr$capture[bb, t, 1], plogis(b[["p:(Intercept)"]] + if (bb > 1) b[[paste0("p:entry", bb)]] else 0))
    }
    expect_equal(sum(arr$entryProb), 1)
    expect_equal(arr$N, des$R[[g]] + exp(b[["N:(Intercept)"]] + male * b[["N:groupM"]]))
  }
})

test_that("models that cannot work are refused, naming the argument", {
  d <- design_data()
  cases <- list(
    list(args = list(formulas = list(Phi = ~rain)), msg = "'model\\$Phi' uses 'rain': 'rain' is not a variable of the Phi design data"),
    list(args = list(formulas = list(p = ~class)), msg = "'model\\$p' uses 'class': 'class' is a variable only with nClass > 1"),
    list(args = list(formulas = list(N = ~time)), msg = "'model\\$N' uses 'time'"),
    list(args = list(formulas = list(pi = ~class), nClass = 2), msg = "'model\\$pi' uses 'class'"),
    list(args = list(formulas = list(phi = ~1)), msg = "the parameters are Phi, p, pent, N, pi"),
    list(args = list(formulas = ~time), msg = "'model' must be a named list of one-sided formulas"),
    list(args = list(formulas = list(p = y ~ time)), msg = "'model\\$p' must be a one-sided formula"),
    list(args = list(fixed = list(pent = data.frame(time = 9, value = 0))), msg = "'fixed\\$pent' row 1 \\(time = 9\\) matches no pent cell"),
    list(args = list(fixed = list(p = data.frame(colour = 1, value = 0))), msg = "'fixed\\$p' matches on 'colour'"),
    list(args = list(fixed = list(pent = data.frame(time = 2:3, value = 0.6))), msg = "sum to 1.2; they must sum to at most 1"),
    list(args = list(fixed = list(p = data.frame(time = 1, value = 1.5))), msg = "'fixed\\$p' values must lie in \\[0, 1\\]"),
    list(args = list(intervals = c(1, 1)), msg = "'intervals' must have 3 non-negative values, one per interval; got 2"),
    list(args = list(intervals = c(1, -1, 1)), msg = "'intervals' must have 3 non-negative values"),
    list(args = list(tcov = data.frame(effort = 1:3)), msg = "'tcov' must have 4 rows, one per occasion; got 3"),
    list(args = list(tcov = data.frame(effort = c(1, NA, 2, 3))), msg = "'tcov' has NA in column 'effort'"),
    list(args = list(tcov = data.frame(time = 1:4)), msg = "'tcov' column 'time' clashes"),
    list(args = list(nClass = 0), msg = "'nClass' must be a whole number >= 1")
  )
  for (case in cases) {
    expect_error(do.call(cohmix:::.cohmix_design, c(list(d), case$args)), case$msg, info = case$msg)
  }
  expect_error(cohmix:::.cohmix_design(cohmix_data(c("1", "1"))), "at least 2 occasions")
  expect_warning(cohmix:::.cohmix_design(d, nClass = 2), "neither 'model\\$Phi' nor 'model\\$p' uses 'class'")
})
