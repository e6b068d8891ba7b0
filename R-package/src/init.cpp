// Registration of the library's two routines for R's .C interface. Only
// these two names are reachable from R: dynamic lookup of any other symbol
// in the shared object is switched off.

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "cohmix.h"

// The fitting routines' .Call glue (gradient_call.cpp): the gradient of the
// log-likelihood and the per-class posteriors, ten arguments each.
extern "C" SEXP cohmix_gradient_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_posterior_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// The optimiser's objective (objective_call.cpp): the engine made once per
// fit from the state, and the call on (state, beta, wantGradient).
extern "C" SEXP cohmix_objective_setup(SEXP);
extern "C" SEXP cohmix_objective_call(SEXP, SEXP, SEXP);

namespace {

// Argument types in the order of the library's prototypes.
R_NativePrimitiveArgType cohmixLkTypes[25] = {
    INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,   // nHist1 freq1 nHist2 freq2 nHist3
    INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,   // freq3 nHist4 freq4 nHist5 freq5
    INTSXP,  INTSXP,  INTSXP,                     // nOcc nClass entryOcc4
    INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,   // hist1 .. hist5
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,  // popSize entryProb classProb survival capture
    REALSXP, INTSXP                               // logLik status
};

R_NativePrimitiveArgType psibdTypes[12] = {
    INTSXP,  INTSXP,  INTSXP,  INTSXP,            // nHist freq nOcc hist
    REALSXP, REALSXP, REALSXP, REALSXP,           // popSize entryProb survival capture
    REALSXP, REALSXP, REALSXP, REALSXP            // entryExit histProb unseenProb spareOut
};

const R_CMethodDef cMethods[] = {
    {"cohmixLk", reinterpret_cast<DL_FUNC>(&cohmixLk), 25, cohmixLkTypes},
    {"psibd", reinterpret_cast<DL_FUNC>(&psibd), 12, psibdTypes},
    {nullptr, nullptr, 0, nullptr}
};

const R_CallMethodDef callMethods[] = {
    {"cohmix_gradient_call", reinterpret_cast<DL_FUNC>(&cohmix_gradient_call), 10},
    {"cohmix_posterior_call", reinterpret_cast<DL_FUNC>(&cohmix_posterior_call), 10},
    {"cohmix_objective_setup", reinterpret_cast<DL_FUNC>(&cohmix_objective_setup), 1},
    {"cohmix_objective_call", reinterpret_cast<DL_FUNC>(&cohmix_objective_call), 3},
    {nullptr, nullptr, 0}
};

}  // namespace

extern "C" void R_init_cohmix(DllInfo *dll) {
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
