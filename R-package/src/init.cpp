// Registration of the library's two routines for R's .C interface. Only
// these two names are reachable from R: dynamic lookup of any other symbol
// in the shared object is switched off.

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "cohmix.h"

// The kernels' .Call glue at given arrays (gradient_call.cpp), ten
// arguments each: cohmix_gradient(), and the tests of the glue.
extern "C" SEXP cohmix_gradient_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_posterior_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// The model (model_calls.cpp): made once per fit from its state, then asked
// for values, gradients, reals, Jacobians, arrays, posteriors and Hessians.
extern "C" SEXP cohmix_model_setup(SEXP);
extern "C" SEXP cohmix_model_value(SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_model_groups(SEXP, SEXP);
extern "C" SEXP cohmix_model_reals(SEXP, SEXP);
extern "C" SEXP cohmix_model_jacobian(SEXP, SEXP);
extern "C" SEXP cohmix_model_arrays(SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_model_entries(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_model_posterior(SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_model_summary(SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_model_values(SEXP, SEXP);
extern "C" SEXP cohmix_model_realised(SEXP, SEXP);
extern "C" SEXP cohmix_model_hessian(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_model_threads(SEXP, SEXP);
extern "C" SEXP cohmix_model_evaluations(SEXP);
extern "C" SEXP cohmix_model_kernel_route(SEXP, SEXP);
extern "C" SEXP cohmix_model_superpopulation(SEXP, SEXP);
extern "C" SEXP cohmix_model_presence(SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_row_cells(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP cohmix_model_row_reals(SEXP, SEXP);
// The recruitment map alone (recruitment_call.cpp), for its tests.
extern "C" SEXP cohmix_recruitment_call(SEXP, SEXP, SEXP, SEXP, SEXP);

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
    {"cohmix_model_setup", reinterpret_cast<DL_FUNC>(&cohmix_model_setup), 1},
    {"cohmix_model_value", reinterpret_cast<DL_FUNC>(&cohmix_model_value), 3},
    {"cohmix_model_groups", reinterpret_cast<DL_FUNC>(&cohmix_model_groups), 2},
    {"cohmix_model_reals", reinterpret_cast<DL_FUNC>(&cohmix_model_reals), 2},
    {"cohmix_model_jacobian", reinterpret_cast<DL_FUNC>(&cohmix_model_jacobian), 2},
    {"cohmix_model_arrays", reinterpret_cast<DL_FUNC>(&cohmix_model_arrays), 3},
    {"cohmix_model_entries", reinterpret_cast<DL_FUNC>(&cohmix_model_entries), 4},
    {"cohmix_model_posterior", reinterpret_cast<DL_FUNC>(&cohmix_model_posterior), 3},
    {"cohmix_model_summary", reinterpret_cast<DL_FUNC>(&cohmix_model_summary), 3},
    {"cohmix_model_values", reinterpret_cast<DL_FUNC>(&cohmix_model_values), 2},
    {"cohmix_model_realised", reinterpret_cast<DL_FUNC>(&cohmix_model_realised), 2},
    {"cohmix_model_hessian", reinterpret_cast<DL_FUNC>(&cohmix_model_hessian), 4},
    {"cohmix_model_threads", reinterpret_cast<DL_FUNC>(&cohmix_model_threads), 2},
    {"cohmix_model_evaluations", reinterpret_cast<DL_FUNC>(&cohmix_model_evaluations), 1},
    {"cohmix_model_kernel_route", reinterpret_cast<DL_FUNC>(&cohmix_model_kernel_route), 2},
    {"cohmix_model_superpopulation", reinterpret_cast<DL_FUNC>(&cohmix_model_superpopulation), 2},
    {"cohmix_model_presence", reinterpret_cast<DL_FUNC>(&cohmix_model_presence), 3},
    {"cohmix_row_cells", reinterpret_cast<DL_FUNC>(&cohmix_row_cells), 5},
    {"cohmix_model_row_reals", reinterpret_cast<DL_FUNC>(&cohmix_model_row_reals), 2},
    {"cohmix_recruitment_call", reinterpret_cast<DL_FUNC>(&cohmix_recruitment_call), 5},
    {nullptr, nullptr, 0}
};

}  // namespace

extern "C" void R_init_cohmix(DllInfo *dll) {
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
