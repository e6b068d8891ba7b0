// The model's evaluation: reals from coefficients through the links, each
// group's arrays from the reals, the library on each group, and the
// derivatives chained back from the arrays to the coefficients.

#include "model.h"

#include <cmath>
#include <limits>

#include "links.h"

namespace cohmix_r {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t maxOf(const Model& m, int ParamView::*field) {
  int out = 0;
  for (const ParamView& p : m.par)
    if (p.*field > out) out = p.*field;
  return static_cast<std::size_t>(out);
}

// eta of the estimated cells: X beta, summed column by column.
void linearPredictor(const ParamView& p, const double* beta, double* eta) {
  for (int i = 0; i < p.nEst; ++i) eta[i] = 0.0;
  for (int j = 0; j < p.nBeta; ++j) {
    const double b = beta[p.beta[j]];
    const double* col = p.X + static_cast<std::size_t>(j) * p.nEst;
    for (int i = 0; i < p.nEst; ++i) eta[i] += col[i] * b;
  }
}

// The free shares of every multinomial set (links.h). The largest eta of a
// set is subtracted before exp so that no share overflows; sums in extended
// precision, in cell order. `w` holds nCell doubles.
void multinomialShares(const ParamView& p, const double* eta, double* w, double* out) {
  for (int c = 0; c < p.nCell; ++c) {
    w[c] = 0.0;
    out[c] = p.fixed[c];
  }
  for (int i = 0; i < p.nEst; ++i) w[p.cells[i]] = eta[i];
  for (int s = 0; s < p.nSet; ++s) {
    const int* member = p.setCells + p.setStart[s];
    const int n = p.setStart[s + 1] - p.setStart[s];
    long double fixedSum = 0.0L;
    double top = -std::numeric_limits<double>::infinity();
    bool free = false;
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (!std::isnan(p.fixed[c])) {
        fixedSum += p.fixed[c];
      } else {
        free = true;
        if (std::isnan(w[c]) || w[c] > top) top = w[c];  // a NaN, once in, stays
      }
    }
    if (!free) continue;
    long double zSum = 0.0L;
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (!std::isnan(p.fixed[c])) continue;
      out[c] = std::exp(w[c] - top);
      zSum += out[c];
    }
    const double rest = 1.0 - static_cast<double>(fixedSum);
    const double total = static_cast<double>(zSum);
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (std::isnan(p.fixed[c])) out[c] = rest * out[c] / total;
    }
  }
}

void realValues(const ParamView& p, const double* eta, const double* seen, double* work, double* out) {
  switch (p.link) {
    case kLogit:
      for (int c = 0; c < p.nCell; ++c) out[c] = p.fixed[c];
      for (int i = 0; i < p.nEst; ++i) out[p.cells[i]] = Logit::inverse(eta[i]);
      for (int c = 0; c < p.nCell; ++c)
        if (p.structural[c]) out[c] = kNaN;
      break;
    case kMlogit:
      multinomialShares(p, eta, work, out);
      break;
    case kLogNR:
      for (int c = 0; c < p.nCell; ++c) out[c] = p.fixed[c];
      for (int i = 0; i < p.nEst; ++i) out[p.cells[i]] = LogExcess::inverse(eta[i], seen[p.group[p.cells[i]]]);
      break;
  }
}

// Sum of the free shares of every set, in extended precision, per cell of
// the set (0 for fixed cells). `rest` holds nCell doubles.
void freeShareSums(const ParamView& p, const double* v, double* rest) {
  for (int c = 0; c < p.nCell; ++c) rest[c] = 0.0;
  for (int s = 0; s < p.nSet; ++s) {
    const int* member = p.setCells + p.setStart[s];
    const int n = p.setStart[s + 1] - p.setStart[s];
    long double sum = 0.0L;
    for (int k = 0; k < n; ++k)
      if (std::isnan(p.fixed[member[k]])) sum += v[member[k]];
    for (int k = 0; k < n; ++k)
      if (std::isnan(p.fixed[member[k]])) rest[member[k]] = static_cast<double>(sum);
  }
}

// d logL / d eta of the estimated cells from d logL / d (cell value), dv.
// `work` holds nCell doubles.
void etaDerivatives(const ParamView& p, const double* v, const double* dv, const double* seen, double* work,
                    double* deta) {
  switch (p.link) {
    case kLogit:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = dv[c] * Logit::derivative(v[c]);
      }
      break;
    case kLogNR:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = dv[c] * LogExcess::derivative(v[c], seen[p.group[c]]);
      }
      break;
    case kMlogit: {
      // d logL / d eta_j = sum_f g_f d s_f / d eta_j = s_j (g_j - sum_f g_f s_f / rest).
      for (int c = 0; c < p.nCell; ++c) work[c] = 0.0;
      for (int s = 0; s < p.nSet; ++s) {
        const int* member = p.setCells + p.setStart[s];
        const int n = p.setStart[s + 1] - p.setStart[s];
        long double rest = 0.0L, weighted = 0.0L;
        for (int k = 0; k < n; ++k) {
          const int c = member[k];
          if (!std::isnan(p.fixed[c])) continue;
          rest += v[c];
          weighted += dv[c] * v[c];
        }
        const double r = static_cast<double>(rest), gs = static_cast<double>(weighted);
        if (r <= 0) continue;  // no share left to the free cells: nothing moves
        for (int k = 0; k < n; ++k) {
          const int c = member[k];
          if (std::isnan(p.fixed[c])) work[c] = v[c] * (dv[c] - gs / r);
        }
      }
      for (int i = 0; i < p.nEst; ++i) deta[i] = work[p.cells[i]];
      break;
    }
  }
}

// The library's derivatives of group g (in ws.d*) added to the cells they
// come from: each array element is one cell's value.
void addToCells(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.dcell[kPhi][gv.survival[i]] += ws.dSurvival[i];
  for (std::size_t i = 0; i < m.nCap; ++i) ws.dcell[kCapture][gv.capture[i]] += ws.dCapture[i];
  for (int t = 0; t < m.nOcc; ++t) ws.dcell[kEntry][gv.entry[t]] += ws.dEntry[t];
  for (int k = 0; k < m.nClass; ++k) ws.dcell[kClass][gv.classes[k]] += ws.dClass[k];
  ws.dcell[kSize][gv.size] += ws.dN;
}

void clearCells(const Model& m, Workspace& ws) {
  for (int i = 0; i < kParamCount; ++i)
    for (int c = 0; c < m.par[i].nCell; ++c) ws.dcell[i][c] = 0.0;
}

// d logL / d beta from ws.dcell (consumed) into grad (npar values).
void chainToBeta(const Model& m, Workspace& ws, double* grad) {
  const ParamView& phi = m.par[kPhi];
  for (int c = 0; c < phi.nCell; ++c)
    ws.dcell[kPhi][c] *= phi.structural[c] ? 0.0 : powerDerivative(ws.reals[kPhi][c], m.interval[c]);
  for (int j = 0; j < m.npar; ++j) grad[j] = 0.0;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = m.par[i];
    if (p.nBeta == 0) continue;
    etaDerivatives(p, ws.reals[i].data(), ws.dcell[i].data(), m.seen, ws.work.data(), ws.deta.data());
    for (int j = 0; j < p.nBeta; ++j) {
      const double* col = p.X + static_cast<std::size_t>(j) * p.nEst;
      double s = 0.0;
      for (int r = 0; r < p.nEst; ++r) s += col[r] * ws.deta[r];
      grad[p.beta[j]] = s;
    }
  }
}

}  // namespace

Workspace::Workspace(const Model& m)
    : eta(maxOf(m, &ParamView::nEst)),
      work(maxOf(m, &ParamView::nCell)),
      deta(maxOf(m, &ParamView::nEst)),
      surv(static_cast<std::size_t>(m.par[kPhi].nCell)),
      entry(static_cast<std::size_t>(m.nOcc)),
      classes(static_cast<std::size_t>(m.nClass)),
      survival(m.nSurv),
      capture(m.nCap),
      dEntry(static_cast<std::size_t>(m.nOcc)),
      dClass(static_cast<std::size_t>(m.nClass)),
      dSurvival(m.nSurv),
      dCapture(m.nCap) {
  for (int i = 0; i < kParamCount; ++i) {
    reals[i].resize(static_cast<std::size_t>(m.par[i].nCell));
    dcell[i].resize(static_cast<std::size_t>(m.par[i].nCell));
  }
}

void computeReals(const Model& m, const double* beta, Workspace& ws) {
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = m.par[i];
    linearPredictor(p, beta, ws.eta.data());
    realValues(p, ws.eta.data(), m.seen, ws.work.data(), ws.reals[i].data());
  }
  const ParamView& phi = m.par[kPhi];
  for (int c = 0; c < phi.nCell; ++c)
    ws.surv[c] = phi.structural[c] ? 1.0 : powerOf(ws.reals[kPhi][c], m.interval[c]);
}

bool sizesFinite(const Model& m, const Workspace& ws) {
  for (const GroupView& g : m.groups)
    if (!std::isfinite(ws.reals[kSize][g.size])) return false;
  return true;
}

void fillArrays(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  ws.N = ws.reals[kSize][gv.size];
  for (int t = 0; t < m.nOcc; ++t) ws.entry[t] = ws.reals[kEntry][gv.entry[t]];
  for (int k = 0; k < m.nClass; ++k) ws.classes[k] = ws.reals[kClass][gv.classes[k]];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.survival[i] = ws.surv[gv.survival[i]];
  const double* p = ws.reals[kCapture].data();
  for (std::size_t i = 0; i < m.nCap; ++i) ws.capture[i] = p[gv.capture[i]];
}

LibraryCall groupCall(const Model& m, int g, const Workspace& ws) {
  return LibraryCall{&m.groups[g].kinds, m.nOcc, m.nClass,
                     NaturalArrays{ws.N, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()}};
}

Evaluation evaluate(const Model& m, const double* beta, Workspace& ws, double* gradient, double* groupValue,
                    double* groupGradient) {
  m.evaluations.fetch_add(1, std::memory_order_relaxed);
  Evaluation out;
  computeReals(m, beta, ws);
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  if (!sizesFinite(m, ws)) {
    out.value = -std::numeric_limits<double>::infinity();
    if (gradient)
      for (std::size_t j = 0; j < npar; ++j) gradient[j] = kNaN;
    for (int g = 0; g < m.nGroup; ++g) {
      if (groupValue) groupValue[g] = out.value;
      if (groupGradient)
        for (std::size_t j = 0; j < npar; ++j) groupGradient[g * npar + j] = kNaN;
    }
    return out;
  }
  clearCells(m, ws);
  // Every value comes from the gradient kernel: at long studies it costs a
  // fraction of the exact value-only routine, and the fit maximises it.
  for (int g = 0; g < m.nGroup; ++g) {
    fillArrays(m, g, ws);
    double logLik = 0.0;
    const int status = callGradient(groupCall(m, g, ws), &logLik, &ws.dN, ws.dEntry.data(), ws.dClass.data(),
                                    ws.dSurvival.data(), ws.dCapture.data());
    if (status != 0) {
      out.status = status;
      return out;
    }
    out.value += logLik;
    if (groupValue) groupValue[g] = logLik;
    if (groupGradient) {
      clearCells(m, ws);
      addToCells(m, g, ws);
      chainToBeta(m, ws, groupGradient + g * npar);
    } else if (gradient) {
      addToCells(m, g, ws);
    }
  }
  if (gradient) {
    if (groupGradient) {
      for (std::size_t j = 0; j < npar; ++j) {
        double s = 0.0;
        for (int g = 0; g < m.nGroup; ++g) s += groupGradient[g * npar + j];
        gradient[j] = s;
      }
    } else {
      chainToBeta(m, ws, gradient);
    }
  }
  return out;
}

void realJacobian(const Model& m, int i, const Workspace& ws, double* out) {
  const ParamView& p = m.par[i];
  const std::size_t nCell = static_cast<std::size_t>(p.nCell);
  for (std::size_t k = 0; k < nCell * static_cast<std::size_t>(m.npar); ++k) out[k] = 0.0;
  if (p.nBeta == 0) return;
  const double* v = ws.reals[i].data();
  auto at = [&](int cell, int j) -> double& { return out[static_cast<std::size_t>(p.beta[j]) * nCell + cell]; };
  auto x = [&](int r, int j) { return p.X[static_cast<std::size_t>(j) * p.nEst + r]; };
  switch (p.link) {
    case kLogit:
      for (int r = 0; r < p.nEst; ++r) {
        const int c = p.cells[r];
        if (p.structural[c]) continue;
        const double d = Logit::derivative(v[c]);
        for (int j = 0; j < p.nBeta; ++j) at(c, j) = d * x(r, j);
      }
      break;
    case kLogNR:
      for (int r = 0; r < p.nEst; ++r) {
        const int c = p.cells[r];
        const double d = LogExcess::derivative(v[c], m.seen[p.group[c]]);
        for (int j = 0; j < p.nBeta; ++j) at(c, j) = d * x(r, j);
      }
      break;
    case kMlogit: {
      // d s_f / d beta = sum over the estimated cells e of f's set of
      // d s_f / d eta_e X_e: s_f (X_f - sum_e s_e X_e / rest), X_f = 0 for
      // the reference cell.
      std::vector<double> rest(nCell), mean(p.nSet > 0 ? static_cast<std::size_t>(p.nSet) : 0);
      freeShareSums(p, v, rest.data());
      std::vector<int> row(nCell, -1);
      for (int r = 0; r < p.nEst; ++r) row[p.cells[r]] = r;
      for (int j = 0; j < p.nBeta; ++j) {
        for (int s = 0; s < p.nSet; ++s) {
          const int* member = p.setCells + p.setStart[s];
          const int n = p.setStart[s + 1] - p.setStart[s];
          long double sum = 0.0L;
          for (int k = 0; k < n; ++k)
            if (row[member[k]] >= 0) sum += v[member[k]] * x(row[member[k]], j);
          for (int k = 0; k < n; ++k) {
            const int c = member[k];
            if (!std::isnan(p.fixed[c]) || !(rest[c] > 0)) continue;
            const double xf = row[c] >= 0 ? x(row[c], j) : 0.0;
            at(c, j) = v[c] * (xf - static_cast<double>(sum) / rest[c]);
          }
        }
      }
      break;
    }
  }
}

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
  auto gradientAt = [&](const double* b, int slot, double* g) {
    if (!groupWeights) return evaluate(m, b, spaces[slot], g).status;
    double* gg = parts[slot].data();
    const int st = evaluate(m, b, spaces[slot], g, nullptr, gg).status;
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

}  // namespace cohmix_r
