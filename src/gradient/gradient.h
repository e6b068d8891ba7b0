#pragma once

#include "common/call_description.h"

// The log-likelihood of cohmixLk together with its gradient with respect to
// every natural parameter, for fitting. Not exported from the shared library
// (hidden like every internal function); the R package reaches it through
// its own .Call glue, the tests directly.
namespace cohmix {

// Where the results go. Every derivative is d logL / d (one array element),
// each element taken as a free variable (no sum-to-one constraint), laid out
// exactly as the corresponding input of cohmixLk:
//   popSize    1      d/dN, including log N! - log (N-R)!: psi(N+1) - psi(N-R+1) + log P0
//   entryProb  nOcc
//   classProb  nClass
//   survival   (nOcc-1) x (nOcc-1) x nClass, host layout; cells with b > t get 0
//   capture    nOcc x nOcc x nClass, host layout; cells with b > t get 0
// logLik agrees with cohmixLk's to a few units in the last place (its
// probabilities come from the passes that give the derivatives, not from
// cohmixLk's sums). status takes cohmixLk's values. A rejected call (status
// BAD_COUNTS or NO_SCRATCH) writes NaN to logLik, its status, and nothing
// else; it reads no array. A kind-4 row whose entry lies outside 0 .. its
// first capture makes logLik and every derivative (but the cells b > t) NaN.
// Probabilities of 0 or 1 and P(h) = 0 go through IEEE arithmetic: the
// derivatives may then be infinite or NaN.
struct GradientOut {
  double* logLik;
  int* status;
  double* popSize;
  double* entryProb;
  double* classProb;
  double* survival;
  double* capture;
};

// How the rows are differentiated: Auto takes the entry-free route
// (O(nOcc) per row and class) wherever no factor depends on the entry
// occasion; PerEntry always goes entry by entry (O(nOcc^2)), for tests.
// RowByRow is Auto with every backward sum formed row by row and entry by
// entry, without the parts Auto forms once per call and shares (the sums
// after a last capture, one pass for all entries of a set that goes entry
// by entry): the same operations on the same values, for tests that Auto
// has its bits.
enum class GradientRoute { Auto, PerEntry, RowByRow };

// Threads for the rows of one call, lent by the caller (the R package's
// model, from its pool): run(context, n, piece, arg) calls piece(arg, i,
// slot) once for each i in 0 .. n-1, slot in 0 .. slots-1 naming the thread
// that runs it, and returns when all are done; it must not throw. On the
// entry-free route a row's derivatives go to the sums of its pivot alone
// (gradient/path_gradient.h), so the rows are taken pivot by pivot on the
// threads, each pivot's rows in their order on one thread, and everything
// else on the caller's thread in the order of one: the results are those of
// a call without threads to the bit.
struct RowRunner {
  int slots;
  void* context;
  void (*run)(void* context, int n, void (*piece)(void* arg, int i, int slot), void* arg);
};

// `call` holds cohmixLk's inputs, with the same meaning, participation rule
// and layouts (common/call_description.h).
void cohmixGradient(const CallDescription& call, const GradientOut& out, GradientRoute route = GradientRoute::Auto);

// The same call with its rows on the threads of `runner` (Auto route).
void cohmixGradientOnThreads(const CallDescription& call, const GradientOut& out, const RowRunner& runner);

}  // namespace cohmix
