#include "robustness/marshalled.h"

#include "cohmix.h"

namespace cohmix::testing {

MarshalledLik::MarshalledLik(const LikCall& call)
    : nOcc(call.model.nOcc), nClass(call.model.nClass), popSize(call.popSize), model(call.model) {
  for (std::size_t g = 0; g < 5; ++g) {
    nHist[g] = static_cast<int>(call.groups[g].rows.size());
    freq[g] = call.groups[g].freq;
    hist[g] = columnMajor(call.groups[g].rows, nOcc);
  }
  entryOcc4 = call.groups[3].entryOcc;
}

void MarshalledLik::run(double* logLik, int* status) const {
  cohmixLk(&nHist[0], dataOrNull(freq[0]), &nHist[1], dataOrNull(freq[1]), &nHist[2], dataOrNull(freq[2]),
           &nHist[3], dataOrNull(freq[3]), &nHist[4], dataOrNull(freq[4]), &nOcc, &nClass, dataOrNull(entryOcc4),
           dataOrNull(hist[0]), dataOrNull(hist[1]), dataOrNull(hist[2]), dataOrNull(hist[3]),
           dataOrNull(hist[4]), &popSize, dataOrNull(model.entryProb), dataOrNull(model.classProb),
           dataOrNull(model.survival), dataOrNull(model.capture), logLik, status);
}

void MarshalledLik::gradient(const GradientOut& out) const {
  cohmixGradient(&nHist[0], dataOrNull(freq[0]), &nHist[1], dataOrNull(freq[1]), &nHist[2], dataOrNull(freq[2]),
                 &nHist[3], dataOrNull(freq[3]), &nHist[4], dataOrNull(freq[4]), &nOcc, &nClass,
                 dataOrNull(entryOcc4), dataOrNull(hist[0]), dataOrNull(hist[1]), dataOrNull(hist[2]),
                 dataOrNull(hist[3]), dataOrNull(hist[4]), &popSize, dataOrNull(model.entryProb),
                 dataOrNull(model.classProb), dataOrNull(model.survival), dataOrNull(model.capture), out);
}

void MarshalledLik::posterior(const PosteriorOut& out) const {
  cohmixPosterior(&nHist[0], dataOrNull(freq[0]), &nHist[1], dataOrNull(freq[1]), &nHist[2], dataOrNull(freq[2]),
                  &nHist[3], dataOrNull(freq[3]), &nHist[4], dataOrNull(freq[4]), &nOcc, &nClass,
                  dataOrNull(entryOcc4), dataOrNull(hist[0]), dataOrNull(hist[1]), dataOrNull(hist[2]),
                  dataOrNull(hist[3]), dataOrNull(hist[4]), &popSize, dataOrNull(model.entryProb),
                  dataOrNull(model.classProb), dataOrNull(model.survival), dataOrNull(model.capture), out);
}

MarshalledTable::MarshalledTable(const TableCall& call)
    : nHist(static_cast<int>(call.seen.rows.size())),
      nOcc(call.model.nOcc),
      freq(call.seen.freq),
      hist(columnMajor(call.seen.rows, call.model.nOcc)),
      popSize(call.popSize),
      model(call.model) {}

MarshalledTable::Out MarshalledTable::run() const {
  Out out;
  out.entryExit.assign(static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nOcc), -1.0);
  out.histProb.assign(static_cast<std::size_t>(nHist), -1.0);
  psibd(&nHist, dataOrNull(freq), &nOcc, dataOrNull(hist), &popSize, dataOrNull(model.entryProb),
        dataOrNull(model.survival), dataOrNull(model.capture), out.entryExit.data(),
        out.histProb.empty() ? nullptr : out.histProb.data(), &out.unseenProb, &out.spareOut);
  return out;
}

}  // namespace cohmix::testing
