#pragma once

#include "common/layout.h"

namespace cohmix {

// Read-only view of one call's model: class weights and entry probabilities
// where the host keeps them, survival and capture in their working copies.
// The single-class table routine uses the same view with nClass = 1 and a
// class weight of exactly 1.
struct ModelView {
  int nOcc;
  int nClass;
  const double* classProb;  // nClass weights
  const double* entryProb;  // nOcc entry probabilities
  const double* survWork;   // S(b, t, k), b, t < nOcc-1
  const double* capWork;    // C(b, t, k), b, t < nOcc
};

inline double survivalAt(const ModelView& m, int b, int t, int k) {
  return m.survWork[workCubeIndex(b, t, k, m.nOcc - 1, m.nClass)];
}

inline double captureAt(const ModelView& m, int b, int t, int k) {
  return m.capWork[workCubeIndex(b, t, k, m.nOcc, m.nClass)];
}

}  // namespace cohmix
