#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace kelvra {
namespace core {

namespace {

std::atomic<bool> forked(false);

void on_fork_child() { forked.store(true); }

// Registered once, when the library is loaded, so that a child forked before
// any call knows it too (parallel::mclapply, multiprocessing's "fork").
[[maybe_unused]] const bool watching_forks = [] {
#ifndef _WIN32
  pthread_atfork(nullptr, nullptr, on_fork_child);
#endif
  return true;
}();

std::string plural(double n) { return n == 1 ? "" : "s"; }

std::string whole_text(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", x);
  return text;
}

bool blank(const char *p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
    ++p;
  return *p == '\0';
}

// A positive whole number as the OpenMP runtime reads it: digits between
// spaces, with `list` the first number of a comma-separated list. 0 when
// unset or not such a number, which the runtime ignores too.
int omp_number(const char *name, bool list) {
  const char *text = std::getenv(name);
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t')
    ++text;
  if (*text < '0' || *text > '9') return 0;
  char *end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (n == 0 || !(blank(end) || (list && *end == ','))) return 0;
  return errno == ERANGE || n > unsigned(INT_MAX) ? INT_MAX : int(n);
}

// A setting's text as a number, as R's as.numeric() reads it; NaN if it is
// not one.
double text_number(const char *text) {
  char *end = nullptr;
  const double x = std::strtod(text, &end);
  return end == text || !blank(end) ? NAN : x;
}

} // namespace

double checked_count(double value, const CountRule &rule, const std::string &shown,
                     int processors) {
  const bool whole = std::isfinite(value) && value == std::floor(value);
  if (whole && rule.every && value == -1) return std::max(processors, 1);
  if (whole && value >= 1 && value <= rule.most) return value;
  const std::string range =
      std::isinf(rule.most) ? "of at least 1" : "between 1 and " + whole_text(rule.most);
  throw std::invalid_argument("`" + rule.arg + "` must be " +
                              (rule.every ? "-1 or " : "") + "a whole number " + range +
                              ", not " + shown + ".");
}

bool in_forked_child() { return forked.load(); }

int thread_cap(int threads) {
  if (in_forked_child()) return 1;
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(threads, std::max(processors, 8));
}

std::string quoted_text(const std::string &text) {
  const bool cut = text.size() > 40;
  const std::string kept = cut ? text.substr(0, 37) + "..." : text;
  std::string out = "\"";
  for (const char c : kept) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    default: out += c;
    }
  }
  return out + "\"";
}

ThreadCount default_threads(const ThreadSetting *option, const CountRule &option_rule,
                            const CountRule &env_rule, int processors,
                            const std::vector<ThreadCap> &door_caps) {
  processors = std::max(processors, 1);
  const char *env = std::getenv("KELVRA_NUM_THREADS");
  const int omp = omp_number("OMP_NUM_THREADS", true);
  double n = 0;
  std::string why;
  const bool own = option != nullptr || (env != nullptr && *env != '\0');
  if (option != nullptr) {
    n = checked_count(option->value, option_rule, option->shown, processors);
    why = option->why;
  } else if (own) {
    n = checked_count(text_number(env), env_rule, quoted_text(env), processors);
    why = "set by KELVRA_NUM_THREADS";
  } else {
    n = std::max(1, processors / 2);
    why = "half of the " + std::to_string(processors) + " logical processor" +
          plural(processors);
  }
  // the package's own setting is how a user asks kelvra for more threads
  // than a parent process (joblib, a job scheduler) gave OpenMP in general
  if (own && omp > 0) why += ", which wins over OMP_NUM_THREADS";
  std::vector<std::string> reasons{why};
  const auto cap = [&](int limit, const std::string &what) {
    n = std::min(n, double(limit));
    reasons.push_back(what + " caps it at " + std::to_string(limit));
  };
  if (!own && omp > 0) cap(omp, "OMP_NUM_THREADS");
  if (const int limit = omp_number("OMP_THREAD_LIMIT", false)) {
    cap(limit, "OMP_THREAD_LIMIT");
    if (own) reasons.back() += " (the OpenMP runtime enforces it whatever is asked)";
  }
  for (const ThreadCap &c : door_caps)
    cap(c.n, c.why);
  if (in_forked_child()) cap(1, "running in a forked child");
  const int count = n >= double(INT_MAX) ? INT_MAX : int(n);
  std::string message =
      "kelvra uses " + std::to_string(count) + " thread" + plural(count) + ": ";
  for (std::size_t j = 0; j < reasons.size(); ++j)
    message += (j == 0 ? "" : "; ") + reasons[j];
  return ThreadCount{count, message + "."};
}

} // namespace core
} // namespace kelvra
