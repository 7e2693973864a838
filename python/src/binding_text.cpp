// The printed text of hierarchies and bootstrap results, as lists of lines:
// the Python code hands in the numbers and names in its own numbering.
#include "binding.h"

#include "text.h"

#include <string>
#include <vector>

using namespace kelvra::core;

namespace kelvra {
namespace binding {
namespace {

namespace text = kelvra::text;

// Each column is looked up by key and copied into a vector, and the braces fill the struct by
// position, so the order here must follow its field order. A missing key raises KeyError in
// Python. The two joined sides are strings, already named by the caller, not the 0-based positions
// the level functions use.
text::MergeTable merge_table(const py::dict &m) {
  return {m["step"].cast<std::vector<long>>(), m["clusters"].cast<std::vector<long>>(),
          m["first"].cast<std::vector<std::string>>(),
          m["second"].cast<std::vector<std::string>>(),
          m["criterion"].cast<std::vector<double>>()};
}

text::Lines hierarchy_text(const text::Lines &header, const py::dict &merges, int digits,
                           const py::object &summary) {
  // Converted before the summary is looked at, since both forms of the text print from it.
  const text::MergeTable m = merge_table(merges);
  if (summary.is_none()) return text::hierarchy_lines(header, m, digits);
  const py::dict s = summary.cast<py::dict>();
  // Filled by position too: two doubles, the suggested count, then three columns. Swapping the two
  // doubles, or cluster and size, would still compile and print wrong values.
  const text::HierarchySummary out{s["lowest"].cast<double>(),
                                   s["highest"].cast<double>(),
                                   s["suggested"].cast<long>(),
                                   s["cluster"].cast<std::vector<long>>(),
                                   s["components"].cast<std::vector<std::string>>(),
                                   s["size"].cast<std::vector<long>>()};
  return text::hierarchy_summary_lines(header, m, digits, out);
}

// Assigned field by field, so the order of the lines is free. Every key but one is required, even
// where a count is 0 or a message is empty.
text::BootstrapSummary bootstrap_summary(const py::dict &s) {
  text::BootstrapSummary b;
  b.header = s["header"].cast<text::Lines>();
  b.replicates = s["replicates"].cast<long>();
  b.built = s["built"].cast<long>();
  b.failed = s["failed"].cast<long>();
  b.refit = s["refit"].cast<bool>();
  // The one optional key: without it the field keeps the value the struct was constructed with.
  if (s.contains("samples")) b.samples = s["samples"].cast<long>();
  b.first_failure = s["first_failure"].cast<long>();
  b.failure_message = s["failure_message"].cast<std::string>();
  b.step = s["step"].cast<std::vector<long>>();
  b.clusters = s["clusters"].cast<std::vector<long>>();
  b.forms = s["forms"].cast<std::vector<std::string>>();
  b.criterion = s["criterion"].cast<std::vector<double>>();
  b.support = s["support"].cast<std::vector<double>>();
  b.agreement = s["agreement"].cast<std::vector<double>>();
  b.k = s["k"].cast<std::vector<long>>();
  b.k_replicates = s["k_replicates"].cast<std::vector<long>>();
  b.k_share = s["k_share"].cast<std::vector<double>>();
  b.rule = s["rule"].cast<std::string>();
  b.axis = s["axis"].cast<std::string>();
  b.suggested = s["suggested"].cast<long>();
  return b;
}

text::Lines bootstrap_text(const py::dict &s, int digits, int width) {
  return text::bootstrap_lines(bootstrap_summary(s), digits, width);
}

// Converts the whole dict as bootstrap_text does, so the caller must pass the full summary and not
// just the k columns.
std::string most_frequent_k_text(const py::dict &s, int digits) {
  return text::most_frequent_k(bootstrap_summary(s), digits);
}

} // namespace

void register_text(py::module_ &m) {
  m.def("hierarchy_header", &text::hierarchy_header, py::arg("components"),
        py::arg("observations"), py::arg("methods"),
        py::arg("left_out") = std::vector<std::string>(), py::arg("min_mass") = 1.0);
  // Leaving out the summary gives None, which selects the text without one.
  m.def("hierarchy_text", &hierarchy_text, py::arg("header"), py::arg("merges"),
        py::arg("digits"), py::arg("summary") = py::none());
  m.def("bootstrap_text", &bootstrap_text, py::arg("summary"), py::arg("digits"),
        py::arg("width"));
  m.def("most_frequent_k_text", &most_frequent_k_text, py::arg("summary"),
        py::arg("digits"));
}

} // namespace binding
} // namespace kelvra
