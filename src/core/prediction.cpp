// Prediction strength: the pair counts of a half's clusters against the
// other half's prediction, level by level.
#include "prediction.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelvra {
namespace core {

namespace {

// The strength at k clusters: own[i] and theirs[i] the two clusters of
// observation i (0..k-1, no_class for none).
double strength_at(const std::vector<index_t> &own, const index_t *theirs, index_t k) {
  std::vector<index_t> counts(k * k, 0);
  for (index_t i = 0; i < own.size(); ++i) {
    if (own[i] == no_class || theirs[i] == no_class) continue;
    if (theirs[i] >= k)
      throw std::invalid_argument("the predicted cluster of observation " +
                                  std::to_string(i + 1) + " at " + std::to_string(k) +
                                  " clusters must be one of them, not " +
                                  std::to_string(theirs[i] + 1));
    ++counts[own[i] * k + theirs[i]];
  }
  double least = 1.0;
  for (index_t c = 0; c < k; ++c) {
    unsigned long long size = 0, pairs = 0;
    for (index_t j = 0; j < k; ++j) {
      const unsigned long long x = counts[c * k + j];
      size += x;
      pairs += x * x - x;
    }
    if (size < 2) continue;
    const double share = double(pairs) / (double(size) * double(size - 1));
    least = std::min(least, share);
  }
  return least;
}

} // namespace

std::vector<double> prediction_strengths(const HalfClusters &half, index_t K,
                                         const Naming &name) {
  for (index_t i = 0; i < half.n; ++i)
    if (half.component[i] != no_class && half.component[i] >= K)
      throw std::invalid_argument("the component of observation " + name.number(i) +
                                  " must be one of the " + std::to_string(K) + ", not " +
                                  name.number(half.component[i]));
  std::vector<double> out;
  std::vector<index_t> own(half.n);
  for (index_t k = 2; k <= K; ++k) {
    const std::vector<index_t> cluster = cut(half.merges, K, k, name);
    for (index_t i = 0; i < half.n; ++i)
      own[i] = half.component[i] == no_class ? no_class : cluster[half.component[i]];
    out.push_back(strength_at(own, half.theirs + (k - 2) * half.n, k));
  }
  return out;
}

std::vector<double> halving_strengths(const HalfClusters &a, const HalfClusters &b,
                                      index_t K, const Naming &name) {
  std::vector<double> out = prediction_strengths(a, K, name);
  const std::vector<double> other = prediction_strengths(b, K, name);
  for (index_t j = 0; j < out.size(); ++j)
    out[j] = (out[j] + other[j]) / 2;
  return out;
}

} // namespace core
} // namespace kelvra
