// The Hessian of -logL from central differences of the gradient.

#include "model/hessian.h"

#include <cmath>
#include <vector>

#include "model/evaluate.h"
#include "model/span_evaluate.h"

namespace cohmix::model {

int hessian(const Model& m, const double* beta, double rel, const double* groupWeights, double* out) {
  const int n = m.npar;
  const std::size_t nn = static_cast<std::size_t>(n), ng = static_cast<std::size_t>(m.nGroup);
  if (n == 0) return 0;
  // One workspace, one point and the gradients of each thread, made before any runs.
  const int slots = m.pool.size();
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) spaces.emplace_back(m);
  const std::size_t perSlot = groupWeights ? nn * ng : 0;
  std::vector<std::vector<double>> points(static_cast<std::size_t>(slots), std::vector<double>(beta, beta + n));
  std::vector<std::vector<double>> plus(static_cast<std::size_t>(slots), std::vector<double>(nn));
  std::vector<std::vector<double>> minus(static_cast<std::size_t>(slots), std::vector<double>(nn));
  std::vector<std::vector<double>> parts(static_cast<std::size_t>(slots), std::vector<double>(perSlot));
  std::vector<int> status(nn, 0);
  std::vector<double> H(nn * nn);
  // The gradient of sum_g w_g logL_g (or of logL), into g.
  // By the span route where it serves (the same gradient up to rounding, at
  // a fraction of the kernel's cost).
  auto gradientAt = [&](const double* b, int slot, double* g) {
    if (!groupWeights)
      return (m.spanRoute ? evaluateBySpans(m, b, spaces[slot], g) : evaluate(m, b, spaces[slot], g)).status;
    double* gg = parts[slot].data();
    const int st = (m.spanRoute ? evaluateBySpans(m, b, spaces[slot], g, gg)
                                : evaluate(m, b, spaces[slot], g, nullptr, gg)).status;
    for (std::size_t j = 0; j < nn; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < ng; ++k) sum += groupWeights[k] * gg[k * nn + j];
      g[j] = sum;
    }
    return st;
  };
  m.pool.run(n, [&](int j, int slot) {
    std::vector<double>& b = points[slot];
    const double h = rel * (std::fabs(beta[j]) > 1 ? std::fabs(beta[j]) : 1.0);
    b[j] = beta[j] + h;
    const int up = gradientAt(b.data(), slot, plus[slot].data());
    b[j] = beta[j] - h;
    const int down = gradientAt(b.data(), slot, minus[slot].data());
    b[j] = beta[j];
    status[j] = up != 0 ? up : down;
    // Minus the log-likelihood: the derivative of -gradient.
    for (int i = 0; i < n; ++i) H[static_cast<std::size_t>(j) * nn + i] = -(plus[slot][i] - minus[slot][i]) / (2 * h);
  });
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[static_cast<std::size_t>(j) * nn + i] = (H[j * nn + i] + H[i * nn + j]) / 2;
  for (int s : status)
    if (s != 0) return s;
  return 0;
}

}  // namespace cohmix::model
