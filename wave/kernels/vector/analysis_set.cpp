// The analysis of a pair of rows of one set, built once per set as
// encode_set.cpp is (the same definitions name the set); a set takes it
// once its lanes have the operations haar_analysis_rows.hpp asks for.
#include WAVE_LANES_HEADER

#include "kernels/vector/haar_analysis_keep.hpp"
#include "kernels/vector/haar_analysis_rows.hpp"

#define WAVE_NAME_JOIN(name, set) name##set
#define WAVE_NAME_OF(name, set) WAVE_NAME_JOIN(name, set)
#define WAVE_SET_KERNEL(name) WAVE_NAME_OF(name, WAVE_SET)

namespace wave::kernels {

void WAVE_SET_KERNEL(AnalyseRowPair)(const double* upper, const double* lower, double* low,
                                     double* detail, std::size_t width, double* /*scratch*/) {
  AnalyseRowPairOn<WAVE_LANES>(upper, lower, low, detail, width);
}

void WAVE_SET_KERNEL(AnalyseAndKeepRowPair)(const double* upper, const double* lower,
                                            std::size_t width, double threshold,
                                            double* lowBand, double& lo, double& hi,
                                            KeptRow& upperKept, KeptRow& lowerKept,
                                            double* scratch) {
  AnalyseAndKeepRowPairOn<WAVE_LANES>(upper, lower, width, threshold, lowBand, lo, hi,
                                      upperKept, lowerKept, scratch);
}

}  // namespace wave::kernels
