#pragma once

// Test support: model parameters and history kinds in the host's layouts,
// and calls of the two routines that own all their arrays.
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/call_description.h"
#include "common/model_view.h"
#include "support/export_call.h"
#include "support/host_arrays.h"

namespace cohmix::testing {

// Parameters in the host's column-major layouts.
struct Model {
  int nOcc = 1;
  int nClass = 1;
  std::vector<double> entryProb;  // nOcc
  std::vector<double> classProb;  // nClass
  std::vector<double> survival;   // (nOcc-1)^2 * nClass
  std::vector<double> capture;    // nOcc^2 * nClass

  double& S(int b, int t, int k = 0);
  double& C(int b, int t, int k = 0);
  double S(int b, int t, int k = 0) const { return const_cast<Model*>(this)->S(b, t, k); }
  double C(int b, int t, int k = 0) const { return const_cast<Model*>(this)->C(b, t, k); }
};

// Every S(b, t, k) = s[k] and C(b, t, k) = c[k] (all pairs, t < b included),
// uniform class weights and the given entry probabilities.
Model constantModel(const std::vector<double>& entryProb, const std::vector<double>& s, const std::vector<double>& c);

// Sets every element with t < b (the ones the model never uses) to `value`.
void poisonUnusedTriangle(Model& m, double value);

// A model with its working copies, laid out as the kernels read them. The
// view points into this object: keep it alive while the view is used.
struct WorkingModel {
  Model model;
  std::vector<double> survWork;
  std::vector<double> capWork;
  ModelView view() const {
    return ModelView{model.nOcc, model.nClass, model.classProb.data(), model.entryProb.data(), survWork.data(),
                     capWork.data()};
  }
};
WorkingModel workingCopy(const Model& m);

// One history row from a string of digits ("0110"); '2'..'9' are captures,
// '-' a negative value.
std::vector<int> historyRow(const std::string& text);

// Rows of nOcc values as the host's column-major history matrix.
std::vector<int> columnMajor(const std::vector<std::vector<int>>& rows, int nOcc);

// A vector's data, or null when it is empty: the routine must not read an
// array of no extent, and a null pointer makes sure it does not.
template <typename T>
const T* dataOrNull(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

struct Kind {
  std::vector<std::vector<int>> rows;
  std::vector<int> freq;
  std::vector<int> entryOcc;  // kind 4 only
};

struct LikCall {
  Model model;
  double popSize = 0.0;
  std::array<Kind, 5> kinds;

  void add(int kind, const std::string& history, int freq, int entryOcc = 0);
};

struct LikResult {
  double logLik;
  int status;
};

// Calls cohmixLk with arrays of exactly their stated extents.
LikResult callLik(const LikCall& call, double logLikOnEntry = 12345.0, int statusOnEntry = -77);

// `call` in the host's layouts.
HostArrays hostArrays(const LikCall& call);

// Calls `fn` (exportLk, or a routine over the same call) with the
// description of `call`, then `outputs`.
template <typename Fn, typename... Outputs>
void callOver(const LikCall& call, Fn&& fn, Outputs&&... outputs) {
  const HostArrays host = hostArrays(call);
  fn(host.description(), std::forward<Outputs>(outputs)...);
}

// Counts outside the preconditions (nOcc >= 1, nClass >= 0, row counts >=
// 0), with the row count of kind 1: every routine over cohmixLk's arguments
// rejects them before it reads any array.
struct BadCounts {
  int nOcc, nClass, nHist1;
};
inline constexpr BadCounts kBadCounts[] = {{0, 1, 0}, {-3, 1, 0}, {3, -1, 0}, {3, 1, -1}, {INT_MIN, INT_MIN, INT_MIN}};

// Calls `fn` as callOver does with the counts alone: kind 1 with nHist1
// rows, the other kinds with none, N = 10 and every array null (a call
// rejected on its counts or its scratch must read none), then `outputs`.
template <typename Fn, typename... Outputs>
void callWithoutArrays(int nOcc, int nClass, int nHist1, Fn&& fn, Outputs&&... outputs) {
  fn(countsOnly({nHist1, 0, 0, 0, 0}, nOcc, nClass), std::forward<Outputs>(outputs)...);
}

struct TableCall {
  Model model;  // nClass = 1
  double popSize = 0.0;
  Kind seen;

  void add(const std::string& history, int freq);
};

struct TableResult {
  std::vector<double> entryExit;  // column-major, (b, d) at b + nOcc*d
  std::vector<double> histProb;
  double unseenProb;
  double spareOut;
  double cell(int b, int d) const { return entryExit[static_cast<std::size_t>(b + static_cast<int>(nOcc) * d)]; }
  std::size_t nOcc;
};

TableResult callTable(const TableCall& call, double spareOnEntry = 99.0);

// Bit-for-bit equality of doubles (NaNs compare by their bits too).
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
std::string hex(double x);

}  // namespace cohmix::testing
