#pragma once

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
  const double* survWork;   // S(b, t, k), b, t < nOcc-1 (layout: common/layout.h, workCubeIndex)
  const double* capWork;    // C(b, t, k), b, t < nOcc
};

}  // namespace cohmix
