#pragma once

// The model evaluated animal by animal: each row is one animal, or the
// animals that share a history, a history kind and the values of the
// individual covariates the formulas use, and has survival and capture of
// its own (cells of Phi and p picked per row and occasion). This is how the
// model takes individual covariates, trap dependence (a capture that
// depends on the capture at the occasion before) and the Cormack-Jolly-
// Seber likelihood, conditional on each animal's first capture (Lebreton et
// al. 1992). The entries (pent) stay shared by the rows of a group. One
// class, and survival that does not depend on the entry occasion but under
// the CJS likelihood, where the entry is the first capture.
//
// Each row costs of the order of nOcc: a forward pass over the occasions
// before the first capture (the animal present and unseen since its entry),
// the product of the captured span, and a backward pass after the last
// capture (present and unseen until it leaves); the never-seen animal's
// probability is one backward pass. Derivatives of the log-probabilities
// come from the same passes run the other way.
//
// Rows run in chunks fixed by the data (never by the number of threads),
// each writing only its own results; chunks and rows are summed in their
// order, so the value and the gradient are the same to the bit on any
// number of threads.

#include <vector>

#include "model/model.h"

namespace cohmix::model {

struct Workspace;

// The history kinds by their codes in a row.
enum RowKind { kOrdinaryRow = 0, kLossRow = 1, kLeftRow = 2, kKnownEntryRow = 3, kFixedEntryRow = 4 };

// The rows as R passes them (checked), all indices 0-based. Rows are sorted
// by group. A cell index of -1 marks an element the likelihood never reads
// (under CJS, survival and capture before the first capture).
struct RowInput {
  int likelihood = kFullLikelihood;
  int nRow = 0;
  const int* group = nullptr;    // nRow
  const int* kind = nullptr;     // nRow, RowKind
  const int* freq = nullptr;     // nRow, animals of the row
  const int* first = nullptr;    // nRow, first capture
  const int* last = nullptr;     // nRow, last capture
  const int* entry = nullptr;    // nRow, the known entry (kKnownEntryRow), else -1
  const int* hist = nullptr;     // nOcc x nRow: row r's history at hist[r * nOcc + t]
  const int* phiCell = nullptr;  // (nOcc - 1) x nRow: the Phi cell of each interval
  const int* pCell = nullptr;    // nOcc x nRow: the p cell of each occasion, as the history goes
  const int* p0Cell = nullptr;   // nOcc x nRow: the p cells of the same animal never caught
  ParamView phi{}, cap{};        // the rows' cells of Phi and p (logit)
  const double* interval = nullptr;  // per Phi cell of the rows: the length of its interval
  // The frequencies of each group's distinct histories, pooled whatever the
  // covariates, for the multinomial constant of the data (one per data set,
  // so that models with and without covariates compare).
  int nHistFreq = 0;
  const int* histFreq = nullptr;
  const int* histGroup = nullptr;
};

// The rows of a model, made once.
struct Rows {
  RowInput in{};
  std::vector<int> rowStart;    // nGroup + 1: group g's rows
  std::vector<int> chunkStart;  // the chunks of rows, none across groups
  std::vector<int> groupChunk;  // nGroup + 1: group g's chunks
  std::vector<int> phiRow, capRow;  // cell -> row of the model matrix (-1: not estimated)
  std::vector<double> seen;         // per group: the animals counted as seen (every kind but known entry)
  std::vector<double> logFactorials;  // per group: sum of log m! over its distinct histories
  bool separateP0 = false;  // the never-caught twin's p cells differ from the row's (trap dependence)
  // Per cell of Phi and of p, the slots of the rows' stored derivatives
  // that add into it, in the order a scatter row by row adds them (for p,
  // each row's own captures, then, apart, its never-caught twin's: slots
  // from nRow * nOcc on); and the cells of each group.
  std::vector<std::size_t> phiSlotStart, phiSlot, capSlotStart, capSlot;
  std::vector<std::vector<int>> phiCellsOf, capCellsOf;
};

// One row's arrays and derivatives, and the passes' store: one per thread.
struct RowScratch {
  explicit RowScratch(int nOcc);
  std::vector<double> S, p, q, dS, dP, dQ, dPent, dS0, dQ0, dPent0, entry;
  std::vector<long double> a;
};

// The rows' part of the working memory of an evaluation (workspace.h): the
// reals of the rows' cells and their derivatives, each chunk's value and
// entry derivatives, and, for chunks on several threads, each row's own
// derivatives (taken when first needed).
struct RowSpace {
  explicit RowSpace(const Model& m);
  void size(const Model& m);  // the cells' arrays, when first needed
  std::vector<double> phi, S, p, dPhi, dP, eta;
  std::vector<long double> chunkValue;
  std::vector<double> chunkEntry;
  std::vector<double> rowDS, rowDP, rowDQ;
  std::vector<RowScratch> scratch;
  std::vector<double> phiPart, capPart;  // per chunk of cells: its part of X' d logL / d eta
};

// Rows per chunk, and cells per chunk of the cells' work (reals, chain).
constexpr int kRowsPerChunk = 512;
constexpr int kCellsPerChunk = 8192;

// Makes m.rows from `in` (copied views; the arrays stay R's). May throw std::bad_alloc.
void buildRows(const RowInput& in, Model& m);

// The reals of the rows' cells at beta (ws.rowSpace), in chunks of cells
// on the model's pool with threads.
void computeRowReals(const Model& m, const double* beta, Workspace& ws, bool threads = false);

// Group g's log-likelihood from its rows, with d logL / d (entry, N) in
// ws.dEntry, ws.dN (ws.dSurvival, ws.dCapture, ws.dClass zero) and the
// derivatives with respect to the rows' cells added to ws.rowSpace.dPhi, .dP.
// The chunks run on the model's pool with rowThreads. Returns 0.
int rowGroup(const Model& m, int g, Workspace& ws, double* logLik, bool rowThreads);

// Zeroes the derivatives with respect to the rows' cells (on the pool with threads).
void clearRowCells(const Model& m, Workspace& ws, bool threads = false);

// Adds to grad (npar values) the chain of the derivatives with respect to
// the rows' cells to beta: X' d logL / d eta summed in chunks of cells
// fixed by the data, the chunks in order (on the pool with threads).
void rowChainToBeta(const Model& m, Workspace& ws, double* grad, bool threads = false);

// The exhaustive summary of a model of rows: log P of each row (under CJS
// given its first capture; conditional: log(P / (1 - P0)), a known entry's
// log P); under the full likelihood log(N P) and per group log(N (1 - P0)).
int rowSummaryLength(const Model& m);
int rowSummary(const Model& m, const double* beta, double* value, double* jacobian);

// The Horvitz-Thompson superpopulation of each group (Huggins 1989), sum
// of m / (1 - P0) over the rows counted as seen, its gradient with respect
// to beta (npar x nGroup) and the sampling part of its variance, sum of
// m P0 / (1 - P0)^2.
void rowSuperpopulation(const Model& m, const double* beta, double* N, double* gradient, double* sampling);

// The Horvitz-Thompson numbers present and entering of each group, where
// each row counted as seen stands for m / (1 - P0) animals of its covariate
// values: such an animal is present at t with probability pi_t, from the
// entries shared by the group and its own survival,
//   pi_0 = pent_0, pi_{t+1} = pi_t S_t + pent_{t+1},
// and enters between t and t + 1 with probability pent_{t+1}. value: per
// group the 2 nOcc numbers N, N_0 .. N_{T-1}, B_0 .. B_{T-2} (N_t = sum of
// m pi_t / (1 - P0), B_t = N pent_{t+1}). sampling (nullptr to skip): per
// group the 2 nOcc x 2 nOcc sampling part of their covariance, the sum over
// rows of m P0 / (1 - P0)^2 y y', y = (1, pi_0 .. pi_{T-1}, pent_1 .. pent_{T-1}).
void rowPresence(const Model& m, const double* beta, double* value, double* sampling);

}  // namespace cohmix::model
