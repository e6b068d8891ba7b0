# The search for a profile limit between a point inside and one outside its
# target, past a wall of the model where the profile is -Inf.

# The square root of the fall that stands for a profile of -Inf, beyond a
# wall of the model.
.wall_root <- 1e150

# An endpoint by secant steps on f = rootOf(profile(theta)) from the points
# (t0, f0) and (t1, f1) on `side` of the estimate: accepted, with the next
# step, when that step would move it by less than `tol` (relative to
# max(1, |theta|)) and its profile meets `target` within .profile_tolerance. NULL when a step
# leaves the search's `limit`, turns back past the estimate, or lands where
# the profile is not finite, or after eight steps.
.secant_endpoint <- function(profile, rootOf, t0, f0, t1, f1, side, limit, tol, target) {
  start <- t0
  for (it in seq_len(8L)) {
    if (!(f1 != f0)) return(NULL)
    t <- t1 - f1 * (t1 - t0) / (f1 - f0)
    if (!is.finite(t) || side * (t - start) <= 0 || side * (t - limit) >= 0) return(NULL)
    ll <- profile(t)
    if (!is.finite(ll)) return(NULL)
    f <- rootOf(ll)
    nextStep <- if (f != f1) f * (t - t1) / (f - f1) else Inf
    if (abs(nextStep) <= tol * max(1, abs(t)) && abs(ll - target) <= .profile_tolerance) {
      # That last step, not taken: its error is of the order of the square
      # of this one's.
      return(list(theta = t - nextStep, logLik = ll))
    }
    t0 <- t1
    f0 <- f1
    t1 <- t
    f1 <- f
  }
  NULL
}
