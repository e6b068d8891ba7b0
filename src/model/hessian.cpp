// The Hessian of -logL from central differences of the gradient.

#include "model/hessian.h"

#include <cmath>
#include <vector>

#include "model/evaluate.h"

namespace cohmix::model {

int hessian(const Model& m, const double* beta, double rel, const double* groupWeights, double* out) {
  const int n = m.npar;
  const std::size_t nn = static_cast<std::size_t>(n), ng = static_cast<std::size_t>(m.nGroup);
  if (n == 0) return 0;
  // One workspace, one point and the gradients of each thread, made before
  // any runs. A model of rows runs its rows on the threads instead, one
  // column after another.
  const bool byRows = m.rows != nullptr;
  const int slots = byRows ? 1 : m.pool.size();
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) spaces.emplace_back(m, evaluationCubes(m));
  const std::size_t perSlot = groupWeights ? nn * ng : 0;
  std::vector<std::vector<double>> points(static_cast<std::size_t>(slots), std::vector<double>(beta, beta + n));
  std::vector<std::vector<double>> plus(static_cast<std::size_t>(slots), std::vector<double>(nn));
  std::vector<std::vector<double>> minus(static_cast<std::size_t>(slots), std::vector<double>(nn));
  std::vector<std::vector<double>> parts(static_cast<std::size_t>(slots), std::vector<double>(perSlot));
  std::vector<int> status(nn, 0);
  std::vector<double> H(nn * nn);
  // The gradient of sum_g w_g logL_g (or of logL), into g: the fit's.
  auto gradientAt = [&](const double* b, int slot, double* g) {
    if (!groupWeights) return evaluate(m, b, spaces[slot], g, nullptr, nullptr, byRows).status;
    double* gg = parts[slot].data();
    const int st = evaluate(m, b, spaces[slot], g, nullptr, gg, byRows).status;
    for (std::size_t j = 0; j < nn; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < ng; ++k) sum += groupWeights[k] * gg[k * nn + j];
      g[j] = sum;
    }
    return st;
  };
  auto column = [&](int j, int slot) {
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
  };
  if (byRows) {
    for (int j = 0; j < n; ++j) column(j, 0);
  } else {
    m.pool.run(n, column);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[static_cast<std::size_t>(j) * nn + i] = (H[j * nn + i] + H[i * nn + j]) / 2;
  for (int s : status)
    if (s != 0) return s;
  return 0;
}

}  // namespace cohmix::model
