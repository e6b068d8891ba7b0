// The reals of the model at the coefficients, their Jacobian, and the chain
// from derivatives with respect to the cells back to the coefficients.

#include "model/reals.h"

#include <cmath>
#include <limits>
#include <vector>

#include "model/links.h"

namespace cohmix::model {

namespace {

// Whether the zeros of X may be skipped in a product with v: a zero times
// a finite value adds +0 or -0, which leaves every partial sum as it was
// (none of them is ever -0: each starts at +0), so the sum over the
// non-zero rows alone has the bits of the sum over all rows. A zero times
// an infinity or a NaN is NaN, and then every row is visited.
bool skipsZeros(const ParamView& p, bool finite) { return p.nonZeroStart != nullptr && finite; }

// eta of the estimated cells: X beta, summed column by column.
void linearPredictor(const ParamView& p, const double* beta, double* eta) {
  for (int i = 0; i < p.nEst; ++i) eta[i] = 0.0;
  for (int j = 0; j < p.nBeta; ++j) {
    const double b = beta[p.beta[j]];
    const double* col = p.X + static_cast<std::size_t>(j) * p.nEst;
    if (skipsZeros(p, std::isfinite(b))) {
      for (int k = p.nonZeroStart[j]; k < p.nonZeroStart[j + 1]; ++k) eta[p.nonZeroRows[k]] += col[p.nonZeroRows[k]] * b;
    } else {
      for (int i = 0; i < p.nEst; ++i) eta[i] += col[i] * b;
    }
  }
}

// X' deta into grad at the coefficients' positions, each sum over the rows
// in order (over the non-zero rows where that gives the same bits).
void transposedProduct(const ParamView& p, const double* deta, double* grad) {
  bool finite = true;
  for (int r = 0; r < p.nEst && finite; ++r) finite = std::isfinite(deta[r]);
  const bool sparse = skipsZeros(p, finite);
  for (int j = 0; j < p.nBeta; ++j) {
    const double* col = p.X + static_cast<std::size_t>(j) * p.nEst;
    double s = 0.0;
    if (sparse) {
      for (int k = p.nonZeroStart[j]; k < p.nonZeroStart[j + 1]; ++k) s += col[p.nonZeroRows[k]] * deta[p.nonZeroRows[k]];
    } else {
      for (int r = 0; r < p.nEst; ++r) s += col[r] * deta[r];
    }
    grad[p.beta[j]] = s;
  }
}

// The free shares of every multinomial set (MultinomialLogit, links.h).
// `w` holds nCell doubles: eta by cell, 0 for the reference cells.
void multinomialShares(const ParamView& p, const double* eta, double* w, double* out) {
  for (int c = 0; c < p.nCell; ++c) {
    w[c] = 0.0;
    out[c] = p.fixed[c];
  }
  for (int i = 0; i < p.nEst; ++i) w[p.cells[i]] = eta[i];
  for (int s = 0; s < p.nSet; ++s)
    MultinomialLogit::inverse(p.setStart[s + 1] - p.setStart[s], p.setCells + p.setStart[s], p.fixed, w, out);
}

void realValues(const ParamView& p, const double* eta, const double* seen, double* work, double* out) {
  // A link of one real per linear predictor: fixed cells keep their values,
  // estimated ones take the inverse link of theirs, and structural cells
  // (over intervals of 0) have none.
  auto byCell = [&](bool structuralNaN, auto inverse) {
    for (int c = 0; c < p.nCell; ++c) out[c] = p.fixed[c];
    for (int i = 0; i < p.nEst; ++i) out[p.cells[i]] = inverse(i);
    if (structuralNaN)
      for (int c = 0; c < p.nCell; ++c)
        if (p.structural[c]) out[c] = kNaN;
  };
  switch (p.link) {
    case kLogit:
      byCell(true, [&](int i) { return Logit::inverse(eta[i]); });
      break;
    case kMlogit:
      multinomialShares(p, eta, work, out);
      break;
    case kLogNR:
      byCell(false, [&](int i) { return LogExcess::inverse(eta[i], seen[p.group[p.cells[i]]]); });
      break;
    case kLog:
      byCell(true, [&](int i) { return Log::inverse(eta[i]); });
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
        deta[i] = Logit::chain(dv[c], v[c]);
      }
      break;
    case kLogNR:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = LogExcess::chain(dv[c], v[c], seen[p.group[c]]);
      }
      break;
    case kLog:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = Log::chain(dv[c], v[c]);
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
          if (std::isnan(p.fixed[c])) work[c] = MultinomialLogit::chain(dv[c], v[c], gs, r);
        }
      }
      for (int i = 0; i < p.nEst; ++i) deta[i] = work[p.cells[i]];
      break;
    }
  }
}

}  // namespace

void computeReals(const Model& m, const double* beta, Workspace& ws) {
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = m.par[i];
    linearPredictor(p, beta, ws.eta.data());
    realValues(p, ws.eta.data(), m.seen, ws.work.data(), ws.reals[i].data());
  }
  const ParamView& phi = m.par[kPhi];
  for (int c = 0; c < phi.nCell; ++c)
    ws.surv[c] = phi.structural[c] ? 1.0 : intervalSurvival(ws.reals[kPhi][c], m.interval[c]);
}

bool sizesFinite(const Model& m, const Workspace& ws) {
  for (const GroupView& g : m.groups)
    if (!std::isfinite(ws.reals[kSize][g.size])) return false;
  return true;
}

// d logL / d beta from ws.dcell (consumed) into grad (npar values).
void chainToBeta(const Model& m, Workspace& ws, double* grad) {
  const ParamView& phi = m.par[kPhi];
  for (int c = 0; c < phi.nCell; ++c)
    ws.dcell[kPhi][c] *= phi.structural[c] ? 0.0 : intervalSurvivalSlope(ws.reals[kPhi][c], m.interval[c]);
  // The entries' part is already per unit of Phi (the map's own derivative).
  for (std::size_t c = 0; c < ws.dPhiEntry.size(); ++c)
    if (!phi.structural[c]) ws.dcell[kPhi][c] += ws.dPhiEntry[c];
  for (int j = 0; j < m.npar; ++j) grad[j] = 0.0;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = m.par[i];
    if (p.nBeta == 0) continue;
    etaDerivatives(p, ws.reals[i].data(), ws.dcell[i].data(), m.seen, ws.work.data(), ws.deta.data());
    transposedProduct(p, ws.deta.data(), grad);
  }
}

void realJacobian(const Model& m, int i, const Workspace& ws, double* out) {
  const ParamView& p = m.par[i];
  const std::size_t nCell = static_cast<std::size_t>(p.nCell);
  for (std::size_t k = 0; k < nCell * static_cast<std::size_t>(m.npar); ++k) out[k] = 0.0;
  if (p.nBeta == 0) return;
  const double* v = ws.reals[i].data();
  auto at = [&](int cell, int j) -> double& { return out[static_cast<std::size_t>(p.beta[j]) * nCell + cell]; };
  auto x = [&](int r, int j) { return p.X[static_cast<std::size_t>(j) * p.nEst + r]; };
  // A link of one real per linear predictor: d real / d beta is the link's
  // derivative at the real times the cell's model-matrix row (structural
  // cells, over intervals of 0, have none).
  auto byRow = [&](bool skipStructural, auto derivative) {
    for (int r = 0; r < p.nEst; ++r) {
      const int c = p.cells[r];
      if (skipStructural && p.structural[c]) continue;
      const double d = derivative(c);
      for (int j = 0; j < p.nBeta; ++j) at(c, j) = d * x(r, j);
    }
  };
  switch (p.link) {
    case kLogit:
      byRow(true, [&](int c) { return Logit::derivative(v[c]); });
      break;
    case kLogNR:
      byRow(false, [&](int c) { return LogExcess::derivative(v[c], m.seen[p.group[c]]); });
      break;
    case kLog:
      byRow(true, [&](int c) { return Log::derivative(v[c]); });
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
            at(c, j) = MultinomialLogit::chain(xf, v[c], static_cast<double>(sum), rest[c]);
          }
        }
      }
      break;
    }
  }
}

}  // namespace cohmix::model
