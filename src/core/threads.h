// The thread policy both doors share: the default count and where it comes
// from, the check of a requested count, its cap, and one thread in a forked
// child. Environment variables are read here; a door hands in only what its
// language holds (R's option, its processor count, R CMD check's cap).
#ifndef KELVRA_CORE_THREADS_H
#define KELVRA_CORE_THREADS_H

#include <string>
#include <vector>

namespace kelvra {
namespace core {

// What a requested count must be: a whole number from 1 to `most` (an
// infinite `most` bounds nothing), or -1 too where `every` allows it (every
// logical processor). `arg` names it in the error.
struct CountRule {
  std::string arg;
  double most;
  bool every;
};

// `value` (NaN for a value that is not a number) checked against `rule`;
// throws std::invalid_argument with the one text of the rule, naming the
// value as the user wrote it (`shown`). -1 becomes `processors`.
double checked_count(double value, const CountRule &rule, const std::string &shown,
                     int processors);

// The count the engine runs for a checked request: more threads than
// processors gain nothing, and a huge count makes the OpenMP runtime end the
// whole process when it cannot make them. 1 in a forked child.
int thread_cap(int threads);

// True in a child forked after the library was loaded: OpenMP's thread pool
// does not survive fork(), so such a child runs on one thread.
bool in_forked_child();

// A text quoted and escaped as a message shows it, cut after 40 characters.
std::string quoted_text(const std::string &text);

// A limit a door adds (R CMD check's), applied after the core's own.
struct ThreadCap {
  int n;
  std::string why;
};

// The package's own setting as a door read it (R's options(kelvra.threads)).
struct ThreadSetting {
  double value;
  std::string shown;
  std::string why;
};

// The default count and the sentence that says where it comes from.
struct ThreadCount {
  int n;
  std::string message;
};

// The default: `option` if given, else KELVRA_NUM_THREADS (checked by
// `env_rule`), else half of `processors` (0: unknown) capped by
// OMP_NUM_THREADS; then OMP_THREAD_LIMIT, `door_caps` and a forked child cap
// it. `option` is checked by `option_rule`.
ThreadCount default_threads(const ThreadSetting *option, const CountRule &option_rule,
                            const CountRule &env_rule, int processors,
                            const std::vector<ThreadCap> &door_caps);

} // namespace core
} // namespace kelvra

#endif
