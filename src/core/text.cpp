#include "text.h"

#include "bootstrap.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvra {
namespace text {

namespace {

std::string printed(const char *format, int digits, double x) {
  char out[512];
  std::snprintf(out, sizeof out, format, digits, x);
  return out;
}

// Characters of UTF-8 text: every byte but the continuation bytes.
std::size_t characters(const std::string &s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string padded(const std::string &s, std::size_t width, bool left) {
  const std::size_t n = characters(s);
  if (n >= width) return s;
  const std::string fill(width - n, ' ');
  return left ? s + fill : fill + s;
}

std::string plural(long n) { return n == 1 ? "" : "s"; }

std::string number(long n) { return std::to_string(n); }

std::vector<std::string> numbers(const std::vector<long> &v) {
  std::vector<std::string> out;
  for (long x : v)
    out.push_back(number(x));
  return out;
}

// The decimals R shows of x at 7 significant digits: trailing zeros of its
// 7-digit mantissa dropped.
int decimals_needed(double x) {
  if (x == 0) return 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.6e", std::fabs(x));
  const std::string s(text);
  const std::size_t e = s.find('e');
  const int exponent = std::atoi(s.c_str() + e + 1);
  std::string mantissa = s.substr(0, 1) + s.substr(2, e - 2);
  while (mantissa.size() > 1 && mantissa.back() == '0')
    mantissa.pop_back();
  return std::max(0, int(mantissa.size()) - 1 - exponent);
}

// The header and the merges, as print() and summary() share them.
Lines merges_lines(const Lines &header, const MergeTable &m, int digits) {
  Lines out = header;
  if (m.step.empty()) {
    out.push_back("No merges: a single component.");
    return out;
  }
  std::vector<std::string> criterion;
  for (double v : m.criterion)
    criterion.push_back(general(v, digits));
  out.push_back("");
  const Lines t = table({{"step", numbers(m.step), false},
                         {"clusters", numbers(m.clusters), false},
                         {"first", m.first, true},
                         {"second", m.second, true},
                         {"criterion", criterion, false}});
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::string share_text(double share, int digits) {
  return fixed(share, std::max(digits - 2, 0)) + "%";
}

std::string rule_text(const BootstrapSummary &b) {
  if (b.rule == "cutoff") return "cutoff rule";
  return "elbow rule on the " + b.axis + " axis";
}

std::string k_text(long k) { return k > 0 ? number(k) : "NA"; }

void append(Lines &out, const Lines &more) {
  out.insert(out.end(), more.begin(), more.end());
}

} // namespace

std::string general(double x, int digits) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return printed("%.*g", digits, x);
}

std::string fixed(double x, int digits) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return printed("%.*f", digits, x);
}

double rounded(double x, int digits) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  if (digits == 0) return std::nearbyint(x);
  if (digits < 0) {
    const double p = std::pow(10.0, -digits);
    return std::nearbyint(x / p) * p;
  }
  const double sign = x < 0 ? -1.0 : 1.0;
  const double a = std::fabs(x);
  // so many digits that there is nothing to round
  if (M_LN2 / M_LN10 * (0.5 + std::logb(a)) + digits > DBL_DIG) return x;
  double p = 1;
  for (int j = 0; j < digits; ++j)
    p *= 10;
  const double scaled = p * a, below = std::floor(scaled);
  const double down = below / p, up = std::ceil(scaled) / p;
  const double to_up = up - a, to_down = a - down;
  const bool odd = std::fmod(below, 2.0) == 1;
  return sign * ((to_up < to_down || (to_up == to_down && odd)) ? up : down);
}

Lines table(const std::vector<Column> &columns) {
  std::vector<std::size_t> width;
  std::size_t rows = 0;
  for (const Column &c : columns) {
    std::size_t w = characters(c.title);
    for (const std::string &s : c.cells)
      w = std::max(w, characters(s));
    width.push_back(w);
    rows = std::max(rows, c.cells.size());
  }
  Lines out(rows + 1);
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const Column &c = columns[j];
    for (std::size_t i = 0; i <= rows; ++i) {
      const std::string &cell = i == 0 ? c.title : c.cells[i - 1];
      if (j > 0) out[i] += "  ";
      out[i] += padded(cell, width[j], c.left);
    }
  }
  return out;
}

Lines named_values(const std::vector<std::string> &names,
                   const std::vector<double> &values, int width) {
  if (values.empty()) return {"named numeric(0)"};
  int decimals = 0;
  for (double v : values)
    if (!std::isnan(v)) decimals = std::max(decimals, decimals_needed(v));
  std::vector<std::string> cells;
  std::size_t w = 0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    cells.push_back(fixed(values[j], decimals));
    w = std::max({w, characters(cells[j]), characters(names[j])});
  }
  const std::size_t per_line = std::max<std::size_t>(1, std::size_t(width) / (w + 1));
  Lines out;
  for (std::size_t from = 0; from < values.size(); from += per_line) {
    std::string top, bottom;
    for (std::size_t j = from; j < std::min(values.size(), from + per_line); ++j) {
      top += padded(names[j], w, false) + " ";
      bottom += padded(cells[j], w, false) + " ";
    }
    out.push_back(top);
    out.push_back(bottom);
  }
  return out;
}

Lines hierarchy_header(long components, long observations, const std::string &methods,
                       const std::vector<std::string> &left_out, double min_mass) {
  const std::string seen =
      observations < 0 ? "no observations"
                       : number(observations) + " observation" + plural(observations);
  Lines out = {"Merge hierarchy of " + number(components) + " component" +
                   plural(components) + " (" + seen + ")",
               methods};
  if (!left_out.empty()) {
    std::string names;
    for (const std::string &s : left_out)
      names += (names.empty() ? "" : ", ") + s;
    const long n = long(left_out.size());
    out.push_back("Left out, a posterior mass below " + printed("%.*g", 15, min_mass) +
                  ": component" + plural(n) + " " + names);
  }
  return out;
}

Lines hierarchy_lines(const Lines &header, const MergeTable &merges, int digits) {
  return merges_lines(header, merges, digits);
}

Lines hierarchy_summary_lines(const Lines &header, const MergeTable &merges, int digits,
                              const HierarchySummary &s) {
  Lines out = merges_lines(header, merges, digits);
  if (merges.step.empty()) return out;
  bool all_finite = true;
  for (double v : merges.criterion)
    all_finite = all_finite && std::isfinite(v);
  out.push_back("");
  out.push_back("Criteria from " + general(s.lowest, digits) + " to " +
                general(s.highest, digits) + (all_finite ? "" : " (some not finite)"));
  if (s.suggested <= 0) {
    out.push_back("No k suggested: fewer than three levels have finite merge criteria.");
    return out;
  }
  out.push_back("Suggested k = " + number(s.suggested) + ", its clusters:");
  std::vector<Column> columns = {{"cluster", numbers(s.cluster), false},
                                 {"components", s.components, true}};
  if (!s.size.empty()) columns.push_back({"size", numbers(s.size), false});
  append(out, table(columns));
  return out;
}

std::string most_frequent_k(const BootstrapSummary &b, int digits) {
  std::vector<core::KShare> shares;
  for (std::size_t j = 0; j < b.k.size(); ++j)
    shares.push_back({b.k[j] > 0 ? core::index_t(b.k[j]) : core::no_k,
                      core::index_t(b.k_replicates[j]), b.k_share[j]});
  const std::vector<core::index_t> top = core::most_frequent_k(shares);
  if (top.empty()) return "no replicate built has a suggested k";
  std::string ks;
  for (std::size_t i = 0; i < top.size(); ++i)
    ks += (i ? " and " : "") + number(b.k[top[i]]);
  return "most often suggested: k = " + ks + ", by " + share_text(b.k_share[top[0]], digits) +
         " of the replicates built" + (top.size() > 1 ? " each" : "");
}

Lines bootstrap_lines(const BootstrapSummary &b, int digits, int width) {
  Lines out;
  std::string first = b.header.empty() ? "" : b.header[0];
  if (first.compare(0, 5, "Merge") == 0) first[0] = 'm';
  out.push_back("Bootstrap support of a " + first);
  if (b.header.size() > 1) out.insert(out.end(), b.header.begin() + 1, b.header.end());
  out.push_back(number(b.replicates) + " replicate" + plural(b.replicates) + ": " +
                number(b.built) + " built, " + number(b.failed) + " failed");
  if (b.samples > 0)
    out.push_back("each a draw of " + number(b.samples) + " sample" + plural(b.samples) +
                  " with replacement, their fits merged as they are");
  else
    out.push_back(
        b.refit ? "each a refit of the mixture to resampled observations"
                : "each a resample of the posterior's rows, the mixture not refitted");
  if (b.failed > 0)
    out.push_back("first failure (replicate " + number(b.first_failure) +
                  "): " + b.failure_message);
  out.push_back(most_frequent_k(b, digits));
  if (b.step.empty()) {
    out.push_back("No merges: a single component.");
    return out;
  }
  std::vector<std::string> criterion, support;
  for (std::size_t s = 0; s < b.step.size(); ++s) {
    criterion.push_back(general(b.criterion[s], 4));
    support.push_back(fixed(b.support[s], digits));
  }
  out.push_back("");
  append(out, table({{"step", numbers(b.step), false},
                     {"clusters", numbers(b.clusters), false},
                     {"forms", b.forms, true},
                     {"criterion", criterion, false},
                     {"support", support, false}}));
  // the partitions of replicates of drawn samples are of other leaves
  if (b.samples == 0) {
    out.push_back("");
    out.push_back("Agreement with the hierarchy at k clusters:");
    std::vector<std::string> ks;
    std::vector<double> agreement;
    for (std::size_t j = 0; j < b.agreement.size(); ++j) {
      ks.push_back(number(long(j) + 1));
      agreement.push_back(rounded(b.agreement[j], digits));
    }
    append(out, named_values(ks, agreement, width));
  }
  out.push_back("");
  out.push_back("Suggested k of the replicates built (" + rule_text(b) +
                "; the hierarchy's: " + k_text(b.suggested) + "):");
  if (b.k.empty()) return out;
  std::vector<std::string> k, shares;
  for (std::size_t j = 0; j < b.k.size(); ++j) {
    k.push_back(k_text(b.k[j]));
    shares.push_back(share_text(b.k_share[j], digits));
  }
  append(out, table({{"k", k, false},
                     {"replicates", numbers(b.k_replicates), false},
                     {"share", shares, false}}));
  return out;
}

} // namespace text
} // namespace kelvra
