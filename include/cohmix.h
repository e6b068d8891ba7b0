/*
 * cohmix: open-population capture-recapture likelihoods (Jolly-Seber
 * superpopulation model with a finite mixture of classes).
 *
 * Two C-ABI routines, written for R's .C interface: every argument is a
 * pointer, integers are 32-bit signed, reals are IEEE-754 doubles, matrices
 * and three-way arrays are column-major (first index fastest). Occasions are
 * numbered 0 .. nOcc-1. This header is valid C and C++.
 *
 * Array layouts shared by both routines:
 *   hist       n x nOcc integers, element (h, t) at h + n*t; a value > 0 means
 *              "captured at t", 0 and negative values mean "not captured".
 *   survival   survival(b, t, k) at b + (nOcc-1)*t + (nOcc-1)^2*k, b, t in
 *              0 .. nOcc-2: probability that an animal of class k that entered
 *              at b and is present at t is still present at t+1. Empty when
 *              nOcc == 1.
 *   capture    capture(b, t, k) at b + nOcc*t + nOcc^2*k, b, t in 0 .. nOcc-1:
 *              probability that such an animal, present at t, is caught at t.
 *   Only elements with b <= t are ever used; the others are never read into
 *   any result.
 */
#ifndef COHMIX_H
#define COHMIX_H

#if defined(_WIN32)
#define COHMIX_EXPORT __declspec(dllexport)
#else
#define COHMIX_EXPORT __attribute__((visibility("default")))
#endif

/* Values left in cohmixLk's status word. */
#define COHMIX_STATUS_DONE 0       /* evaluation completed (logLik may still be -Inf or NaN) */
#define COHMIX_STATUS_EVALUATING 9 /* written once the working copies exist; never seen after return */
#define COHMIX_STATUS_BAD_COUNTS 1 /* rejected: nOcc < 1, nClass < 0 or a row count < 0; logLik = NaN */
#define COHMIX_STATUS_NO_SCRATCH 2 /* rejected: scratch memory could not be had; logLik = NaN */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Log-likelihood of the superpopulation model with nClass classes.
 *
 * Five groups of histories (the history kinds), g = 1 .. 5, each given by a
 * row count nHist<g>, frequencies freq<g> (nHist<g> values: animals showing
 * that row) and histories hist<g> (nHist<g> x nOcc, layout above):
 *   1 ordinary histories (entry and departure unknown)
 *   2 removed at the last capture (losses on capture)
 *   3 left the population in the interval after the last capture
 *   4 given entry: entryOcc4[h] (0-based) is row h's known entry occasion;
 *     an entryOcc4 value outside 0 .. first capture of its row makes logLik
 *     NaN. Group 4 animals are not counted in the superpopulation total.
 *   5 fixed entry: the animal entered at its first capture.
 *
 * PARTICIPATION RULE: groups 2 to 5 take part only when they have at least
 * two rows. A group 2 to 5 with 0 or 1 rows is ignored entirely (none of its
 * arrays is read); to make a lone row count, pass it together with a
 * zero-frequency copy of itself. Group 1 counts with any number of rows.
 *
 * In:  nOcc       number of occasions (>= 1)
 *      nClass     number of mixture classes (>= 0)
 *      popSize    superpopulation size N (real, need not be whole)
 *      entryProb  nOcc entry probabilities
 *      classProb  nClass class weights
 *      survival   (nOcc-1) x (nOcc-1) x nClass
 *      capture    nOcc x nOcc x nClass
 * Out: logLik     the log-likelihood (its value on entry is ignored)
 *      status     COHMIX_STATUS_DONE, or a rejection value (logLik = NaN)
 */
COHMIX_EXPORT void cohmixLk(const int *nHist1, const int *freq1, const int *nHist2,
                            const int *freq2, const int *nHist3, const int *freq3,
                            const int *nHist4, const int *freq4, const int *nHist5,
                            const int *freq5, const int *nOcc, const int *nClass,
                            const int *entryOcc4, const int *hist1, const int *hist2,
                            const int *hist3, const int *hist4, const int *hist5,
                            const double *popSize, const double *entryProb,
                            const double *classProb, const double *survival,
                            const double *capture, double *logLik, int *status);

/*
 * Single-class model: probability of each history, of never being seen, and
 * the posterior entry x exit table.
 *
 * In:  nHist      number of history rows (>= 0)
 *      freq       nHist frequencies
 *      nOcc       number of occasions (>= 1)
 *      hist       nHist x nOcc histories
 *      popSize    superpopulation size N
 *      entryProb  nOcc entry probabilities
 *      survival   (nOcc-1) x (nOcc-1), layout above without a class index
 *      capture    nOcc x nOcc
 * Out: entryExit  nOcc x nOcc, cell (b, d) at b + nOcc*d: expected share of
 *                 the superpopulation that entered at b and was last present
 *                 at d; exactly 0 below the diagonal
 *      histProb   nHist probabilities P(h)
 *      unseenProb probability of never being captured
 *      spareOut   always receives 0.0
 * A call with nOcc < 1 or nHist < 0, or one whose scratch memory cannot be
 * had, reads no array and writes 0.0 to spareOut and NaN to unseenProb and
 * (when nOcc >= 1) to every entryExit cell.
 */
COHMIX_EXPORT void psibd(const int *nHist, const int *freq, const int *nOcc, const int *hist,
                         const double *popSize, const double *entryProb,
                         const double *survival, const double *capture, double *entryExit,
                         double *histProb, double *unseenProb, double *spareOut);

#ifdef __cplusplus
}
#endif

#endif /* COHMIX_H */
