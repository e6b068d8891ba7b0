# Labels of the reals: one per distinct real, saying which cells it covers,
# and lookups that find a real by the design's map from cells to reals.

sim <- cohmix_data(cohmix_simulate(N = 400, nOcc = 5, survival = 0.8, capture = 0.4, seed = 3))
effort <- data.frame(effort = c(3, 5, 4, 2, 6))
bySex <- cohmix_data(dipper, groups = "sex")

test_that("every distinct real has its own label, naming the cells or covariate values it covers", {
  cases <- list(
    list(data = sim, model = list(pent = ~1), want = c("Phi", "p", "pent[1]", "pent[2-5]", "N")),
    list(data = sim, model = list(p = ~effort), tcov = effort,
         want = c("Phi", sprintf("p[effort=%d]", c(3, 5, 4, 2, 6)), sprintf("pent[%d]", 1:5), "N")),
    list(data = bySex, model = list(Phi = ~flood, N = ~sex), tcov = data.frame(flood = factor(c(0, 1, 1, 0, 0, 0, 0))),
         want = c("Phi[flood=0]", "Phi[flood=1]", "p", sprintf("pent[%d,%s]", rep(1:7, 2), rep(c("F", "M"), each = 7)),
                  "N[F]", "N[M]")),
    list(data = bySex, model = list(Phi = ~sex, pent = ~1, N = ~sex), fixed = list(pent = data.frame(time = 7, value = 0.01)),
         want = c("Phi[F]", "Phi[M]", "p", "pent[F,1]", "pent[F,2-6]", "pent[F,7] (fixed 0.01)",
                  "pent[M,1]", "pent[M,2-6]", "pent[M,7] (fixed 0.01)", "N[F]", "N[M]")),
    list(data = sim, model = list(Phi = ~1, p = ~time), intervals = c(1, 0, 1, 1),
         want = c("Phi", "Phi (interval 0)", sprintf("p[%d]", 1:5), sprintf("pent[%d]", 1:5), "N")),
    # Survival by cohort and interval: the entry occasion reads b2, never
    # as a second occasion (entries b <= t in each interval t).
    list(data = sim, model = list(Phi = ~entry + time),
         want = c(sprintf("Phi[b%d,%d]", c(1, 1, 1, 1, 2, 2, 2, 3, 3, 4), c(1:4, 2:4, 3:4, 4)), "p",
                  sprintf("pent[%d]", 1:5), "N"))
  )
  for (cs in cases) {
    d <- cohmix:::.cohmix_design(cs$data, cs$model, intervals = cs$intervals, tcov = cs$tcov, fixed = cs$fixed)
    labels <- cohmix:::.real_index(d)$label
    expect_identical(labels, cs$want, label = deparse(cs$model))
    # Every cell carries the label of its own real.
    for (par in d$params[cohmix:::.reported_parameters(d)]) {
      expect_identical(par$label, labels[cohmix:::.real_index(d)$parameter == par$name][par$real])
    }
  }
})

test_that("confint, predict and the row of a covariate model agree on the cell each real covers", {
  fit <- cohmix_fit(sim, model = list(pent = ~1))
  ci <- confint(fit)
  tab <- fit$reals
  # Each row's interval is its own: it contains its estimate.
  expect_true(all(ci[, 1] < tab$estimate & tab$estimate < ci[, 2]))
  expect_equal(unname(ci[, 1]), tab$lcl)

  fit <- cohmix_fit(sim, model = list(p = ~effort), tcov = effort)
  pr <- predict(fit, "p")
  # The capture at occasion 3, effort 4, is the row labelled p[effort=4].
  expect_identical(pr$real, sprintf("p[effort=%d]", c(3, 5, 4, 2, 6)))
  expect_equal(pr$estimate[[3]], fit$reals$estimate[fit$reals$label == "p[effort=4]"])
  expect_equal(unname(confint(fit, "p[effort=4]")[1, ]), c(pr$lcl[[3]], pr$ucl[[3]]))
})

test_that("model averaging finds each cell's real by key: averaged entry probabilities sum to 1", {
  one <- cohmix_fit(sim, model = list(pent = ~1))
  free <- cohmix_fit(sim)
  ms <- cohmix_models(one, free)
  pent <- ms$reals[ms$reals$parameter == "pent", ]
  expect_identical(pent$label, sprintf("pent[%d]", 1:5))
  expect_equal(sum(pent$estimate), 1, tolerance = 1e-8)
  w <- ms$table$weight[match(c(cohmix:::.model_label(one$design), cohmix:::.model_label(free$design)),
                             ms$table$model)]
  shared <- one$reals$estimate[one$reals$label == "pent[2-5]"]
  expect_equal(pent$estimate[[3]], w[[1]] * shared + w[[2]] * free$reals$estimate[free$reals$label == "pent[3]"])
})

test_that("labels stay unique across groups, classes, entry cohorts and formulas of occasion sets", {
  d1 <- cohmix_data(dipper)
  cases <- list(
    list(d = bySex, m = list(Phi = ~entry, N = ~sex)),
    list(d = bySex, m = list(Phi = ~sex * time, p = ~class, N = ~sex, pi = ~sex), k = 2),
    list(d = bySex, m = list(p = ~class + time, N = ~sex), k = 2),
    list(d = d1, m = list(Phi = ~I(time %in% c("2", "3")))),
    list(d = d1, m = list(Phi = ~entry + time)),
    list(d = bySex, m = list(pent = ~1, N = ~1)),
    list(d = d1, m = list(p = ~class), k = 3)
  )
  for (cs in cases) {
    des <- cohmix:::.cohmix_design(cs$d, cs$m, nClass = if (is.null(cs$k)) 1 else cs$k)
    labels <- cohmix:::.real_index(des)$label
    expect_false(anyDuplicated(labels) > 0, label = deparse(cs$m))
  }
  # A formula of a set of occasions names the occasions each real covers.
  des <- cohmix:::.cohmix_design(d1, list(Phi = ~I(time %in% c("2", "3"))))
  expect_identical(unique(des$params$Phi$label), c("Phi[1,4-6]", "Phi[2-3]"))
})
