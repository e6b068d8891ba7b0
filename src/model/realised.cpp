// The realised numbers' Jacobian: each history's presence derivatives by
// occasion, summed over the histories of a group, then chained from the
// arrays to the coefficients once per occasion.

#include "model/realised.h"

#include <algorithm>
#include <vector>

#include "common/history_kind.h"
#include "common/history_paths.h"
#include "common/history_scan.h"
#include "gradient/occasion_paths.h"
#include "model/arrays.h"
#include "model/reals.h"
#include "model/workspace.h"

namespace cohmix::model {

namespace {

using cohmix::Extended;

// Histories per chunk of a group's rows, and the most chunks: each chunk
// keeps its own sums (nOcc x parameters doubles for each of the two tables).
constexpr int kChunkRows = 256;
constexpr int kMaxChunks = 8;

// The rows of one group that take part, kind by kind as the library counts
// them (kinds 2 to 5 with two rows or more).
struct GroupRows {
  std::vector<int> kind, row;
};

GroupRows participatingRows(const Kinds& k) {
  GroupRows out;
  for (int j = 0; j < kKinds; ++j) {
    if (k.nHist[j] < (j == 0 ? 1 : 2)) continue;
    for (int i = 0; i < k.nHist[j]; ++i) {
      out.kind.push_back(j);
      out.row.push_back(i);
    }
  }
  return out;
}

// One chunk's sums of m dq(t)/d theta: the superpopulation's and the given
// entry animals', nOcc x presenceParameters each, column-major.
struct ChunkSums {
  ChunkSums(std::size_t cells, int nOcc, int nClass)
      : seen(cells, 0.0), known(cells, 0.0), values(static_cast<std::size_t>(nOcc)),
        q(static_cast<std::size_t>(nOcc)), passes(cohmix::occasionPassesExtended(nOcc, nClass)) {}
  std::vector<double> seen, known;
  std::vector<int> values;
  std::vector<double> q;
  std::vector<Extended> passes;
};

}  // namespace

bool realisedJacobianAvailable(const Model& m) {
  for (int g = 0; g < m.nGroup; ++g)
    if (!cellsFreeOfEntry(m, g)) return false;
  return true;
}

int realisedJacobian(const Model& m, const double* beta, double* seenOut, double* knownOut) {
  const int nOcc = m.nOcc, nClass = m.nClass;
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  const std::size_t rowsOut = static_cast<std::size_t>(m.nGroup) * occ;
  const std::size_t params = cohmix::presenceParameters(nOcc, nClass);
  const std::size_t cells = occ * params;
  Workspace ws(m);
  computeReals(m, beta, ws);
  std::vector<double> survFactors(occ * static_cast<std::size_t>(nClass));
  std::vector<Extended> factorMemory(cohmix::occasionFactorsExtended(nOcc, nClass));
  std::vector<double> grad(npar), dSurv(occ * static_cast<std::size_t>(nClass)), dCap(dSurv.size());
  std::vector<ChunkSums> chunks;
  for (int g = 0; g < m.nGroup; ++g) {
    if (!fillArrays(m, g, ws)) return kNoPopulation;
    const cohmix::OccasionFactors f =
        cohmix::fillOccasionFactors(nOcc, nClass, ws.classes.data(), ws.entry.data(), ws.survival.data(),
                                    ws.capture.data(), survFactors.data(), factorMemory.data());
    const Kinds& k = m.groups[g].kinds;
    const GroupRows rows = participatingRows(k);
    const int n = static_cast<int>(rows.kind.size());
    const int nChunk = std::max(1, std::min(kMaxChunks, (n + kChunkRows - 1) / kChunkRows));
    while (static_cast<int>(chunks.size()) < nChunk) chunks.emplace_back(cells, nOcc, nClass);
    for (int c = 0; c < nChunk; ++c) {
      std::fill(chunks[c].seen.begin(), chunks[c].seen.end(), 0.0);
      std::fill(chunks[c].known.begin(), chunks[c].known.end(), 0.0);
    }
    m.pool.run(nChunk, [&](int c, int) {
      ChunkSums& s = chunks[c];
      const int from = static_cast<int>(static_cast<long long>(n) * c / nChunk);
      const int to = static_cast<int>(static_cast<long long>(n) * (c + 1) / nChunk);
      for (int r = from; r < to; ++r) {
        const int j = rows.kind[r], i = rows.row[r];
        const int freq = k.freq[j][i];
        if (freq == 0) continue;
        const std::size_t nRows = static_cast<std::size_t>(k.nHist[j]);
        for (int t = 0; t < nOcc; ++t) s.values[t] = k.hist[j][static_cast<std::size_t>(t) * nRows + i];
        const bool given = j + 1 == cohmix::kGivenEntryKind;
        const cohmix::PathSet paths = cohmix::historyPaths(
            j + 1, nOcc, cohmix::scanHistory(s.values.data(), nOcc), given ? k.entryOcc4[i] : 0);
        double* into = given ? s.known.data() : s.seen.data();
        if (paths.undefined) {
          for (std::size_t e = 0; e < cells; ++e) into[e] = kNaN;
          continue;
        }
        cohmix::OccasionPasses passes = cohmix::occasionPasses(s.passes.data(), nOcc, nClass);
        const Extended P = cohmix::occasionRowPasses(f, s.values.data(), paths, passes);
        cohmix::occasionPresence(f, paths, passes, P, s.q.data());
        cohmix::addPresenceDerivatives(f, s.values.data(), paths, passes, s.q.data(), Extended(freq) / P, into);
      }
    });
    for (int c = 1; c < nChunk; ++c)
      for (std::size_t e = 0; e < cells; ++e) {
        chunks[0].seen[e] += chunks[c].seen[e];
        chunks[0].known[e] += chunks[c].known[e];
      }
    // The N - R animals never seen, each present at t with q0(t); d/dN = q0(t).
    std::vector<double> q0(occ, 0.0);
    const double unseen = ws.N - m.groupSeen[g];
    if (unseen > 0) {
      ChunkSums& s = chunks[0];
      const cohmix::PathSet unseenSet = cohmix::unseenPaths(nOcc);
      cohmix::OccasionPasses passes = cohmix::occasionPasses(s.passes.data(), nOcc, nClass);
      const Extended P0 = cohmix::occasionRowPasses(f, nullptr, unseenSet, passes);
      cohmix::occasionPresence(f, unseenSet, passes, P0, q0.data());
      cohmix::addPresenceDerivatives(f, nullptr, unseenSet, passes, q0.data(), Extended(unseen) / P0, s.seen.data());
    }
    // Chain each occasion's derivatives to the coefficients.
    const std::size_t survBase = occ + static_cast<std::size_t>(nClass);
    const std::size_t capBase = survBase + static_cast<std::size_t>(nClass) * occ;
    for (int table = 0; table < 2; ++table) {
      const std::vector<double>& d = table == 0 ? chunks[0].seen : chunks[0].known;
      double* out = table == 0 ? seenOut : knownOut;
      for (int t = 0; t < nOcc; ++t) {
        auto at = [&](std::size_t theta) { return d[theta * occ + static_cast<std::size_t>(t)]; };
        for (int b = 0; b < nOcc; ++b) ws.dEntry[b] = at(static_cast<std::size_t>(b));
        for (int c = 0; c < nClass; ++c) ws.dClass[c] = at(occ + static_cast<std::size_t>(c));
        for (std::size_t e = 0; e < dSurv.size(); ++e) {
          dSurv[e] = at(survBase + e);
          dCap[e] = at(capBase + e);
        }
        ws.dN = table == 0 ? q0[t] : 0.0;
        clearCells(m, ws);
        addOccasionsToCells(m, g, ws, dSurv.data(), dCap.data());
        chainToBeta(m, ws, grad.data());
        const std::size_t row = static_cast<std::size_t>(g) * occ + static_cast<std::size_t>(t);
        for (std::size_t b = 0; b < npar; ++b) out[b * rowsOut + row] = grad[b];
      }
    }
  }
  return 0;
}

}  // namespace cohmix::model
