#include "robustness/marshalled.h"

#include "cohmix.h"

namespace cohmix::testing {

void MarshalledLik::run(double* logLik, int* status) const { exportLk(description(), logLik, status); }

void MarshalledLik::gradient(const GradientOut& out) const { cohmixGradient(description(), out); }

void MarshalledLik::posterior(const PosteriorOut& out) const { cohmixPosterior(description(), out); }

MarshalledTable::MarshalledTable(const TableCall& call)
    : nHist(static_cast<int>(call.seen.rows.size())),
      nOcc(call.model.nOcc),
      freq(call.seen.freq),
      hist(columnMajor(call.seen.rows, call.model.nOcc)),
      popSize(call.popSize),
      model(call.model) {}

MarshalledTable::Out MarshalledTable::outputs() const {
  Out out;
  out.entryExit.assign(static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nOcc), -1.0);
  out.histProb.assign(static_cast<std::size_t>(nHist), -1.0);
  return out;
}

void MarshalledTable::run(Out& out) const {
  exportTable({nHist, nOcc, dataOrNull(freq), dataOrNull(hist), popSize, dataOrNull(model.entryProb),
               dataOrNull(model.survival), dataOrNull(model.capture)},
              {out.entryExit.data(), out.histProb.empty() ? nullptr : out.histProb.data(), &out.unseenProb,
               &out.spareOut});
}

MarshalledTable::Out MarshalledTable::run() const {
  Out out = outputs();
  run(out);
  return out;
}

}  // namespace cohmix::testing
