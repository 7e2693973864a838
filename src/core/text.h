// The printed text of a hierarchy, of its summary and of a bootstrap result:
// written once here, so that both doors print the same lines. The doors
// hand in the numbers and names as their users know them (their own
// numbering of components and replicates) and print the lines returned.
#ifndef KELVRA_TEXT_H
#define KELVRA_TEXT_H

#include <string>
#include <vector>

namespace kelvra {
namespace text {

typedef std::vector<std::string> Lines;

// x to `digits` significant digits as C's %g writes it; NaN is "NA" (a
// merge without a comparable pair), infinities "Inf" and "-Inf".
std::string general(double x, int digits);

// x with `digits` decimals (%f); NaN is "NA".
std::string fixed(double x, int digits);

// x rounded to `digits` decimals as R's round() does: of the two candidates
// on either side, the nearer in double arithmetic, the even one of equally
// near ones (round(0.15, 1) is 0.1).
double rounded(double x, int digits);

// A table of text columns under their titles, two spaces apart, each as
// wide as its widest cell (in characters of UTF-8): right-aligned, or
// left-aligned where `left`.
struct Column {
  std::string title;
  std::vector<std::string> cells;
  bool left;
};
Lines table(const std::vector<Column> &columns);

// Named numbers as R prints a named vector of them, `width` characters to
// a line: the numbers in fixed notation with the decimals the most exact of
// them needs at 7 significant digits, NaN as "NA", each name right-aligned
// over its number.
Lines named_values(const std::vector<std::string> &names,
                   const std::vector<double> &values, int width);

// The lines that head a hierarchy: its components, its observations
// (negative for none) and `methods`, what chose its merges; then, where
// components were left out for a posterior mass below `min_mass`, their
// names.
Lines hierarchy_header(long components, long observations, const std::string &methods,
                       const std::vector<std::string> &left_out = {},
                       double min_mass = 1.0);

// The merges of a hierarchy: the clusters before each, the two joined (by
// name) and the criterion; `step` and `clusters` as the door counts them.
struct MergeTable {
  std::vector<long> step, clusters;
  std::vector<std::string> first, second;
  std::vector<double> criterion;
};

// print() of a hierarchy: the header, then its merges, criteria to
// `digits` significant digits.
Lines hierarchy_lines(const Lines &header, const MergeTable &merges, int digits);

// What summary() adds: the smallest and largest finite criterion (NaN for
// none), the suggested k (0 for none) and that level's clusters: their
// numbers, components and sizes (`size` empty where nothing was counted).
struct HierarchySummary {
  double lowest, highest;
  long suggested;
  std::vector<long> cluster;
  std::vector<std::string> components;
  std::vector<long> size;
};
Lines hierarchy_summary_lines(const Lines &header, const MergeTable &merges, int digits,
                              const HierarchySummary &s);

// What a bootstrap found, as its summary holds it.
struct BootstrapSummary {
  Lines header; // the hierarchy's
  long replicates, built, failed;
  bool refit;
  long samples = 0;   // the samples each replicate drew, 0 for resampled rows
  long first_failure; // its replicate number, as the door counts them
  std::string failure_message;
  // each merge: the cluster it forms, its criterion and its support
  std::vector<long> step, clusters;
  std::vector<std::string> forms;
  std::vector<double> criterion, support;
  std::vector<double> agreement; // at k = 1, 2, ..., K
  // each k suggested (0 for none, last), its replicates and their share in %
  std::vector<long> k, k_replicates;
  std::vector<double> k_share;
  std::string rule, axis; // "elbow" or "cutoff"; "clusters" or "merged"
  long suggested;         // the hierarchy's own k, 0 for none
};

// "most often suggested: k = 3, by 42% of the replicates built": the k with
// the most replicates (every one of equal count), the share of the first.
std::string most_frequent_k(const BootstrapSummary &b, int digits);

// print() of a bootstrap result: fractions to `digits` decimals, the
// agreement `width` characters to a line.
Lines bootstrap_lines(const BootstrapSummary &b, int digits, int width);

} // namespace text
} // namespace kelvra

#endif
