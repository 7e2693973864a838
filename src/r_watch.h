// The progress bar and interrupt checks of a long engine call, on R's side.
#ifndef KELVRA_R_WATCH_H
#define KELVRA_R_WATCH_H

#include "kelvra.h"

#include <cli/progress.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace kelvra {

// What a long engine call checks and shows, on the main thread only: the
// user's interrupt at every poll and, when cli's timer says a tick is due,
// the progress bar. The bar is made at the first poll (a call shorter than
// a few milliseconds makes none) and ended however the call ends; cli
// decides whether and when it shows. cli's functions run R code, so each
// call runs under unwind protection: an R error or interrupt there leaves
// as a C++ exception and unwinds the engine.
class Watch {
public:
  Watch(bool show, core::index_t k, bool matrix)
      : show(show), k(k), matrix(matrix), begun(std::chrono::steady_clock::now()) {}
  ~Watch() {
    // unwinding: no R error may escape from here
    if (bar != R_NilValue) R_ToplevelExec(end_bar, bar);
    release();
  }
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;

  void operator()(const core::Progress &p) {
    if (!awake()) return;
    r_check_interrupt();
    if (!show) return;
    if (!started) start(p);
    if (bar != R_NilValue && CLI_SHOULD_TICK) tick(p);
  }

  // The call has its result.
  void done() {
    if (bar == R_NilValue) return;
    const SEXP b = bar;
    protected_r([&] {
      cli_progress_done(b);
      return R_NilValue;
    });
    release();
  }

private:
  bool show;
  core::index_t k;
  bool matrix;
  SEXP bar = R_NilValue; // preserved while set
  bool started = false;
  long stage = -1;
  std::chrono::steady_clock::time_point begun;
  bool past_quiet = false;

  // A call of a millisecond or less is over before a user could press
  // Ctrl-C or see a bar, and its polls' interrupt checks and the bar (tens
  // of microseconds of R code to make) would be a large share of it.
  bool awake() {
    if (past_quiet) return true;
    past_quiet = std::chrono::steady_clock::now() - begun >= std::chrono::milliseconds(1);
    return past_quiet;
  }

  static void end_bar(void *b) { cli_progress_done(static_cast<SEXP>(b)); }

  void release() {
    if (bar != R_NilValue) R_ReleaseObject(bar);
    bar = R_NilValue;
  }

  // cli's format: the task, the bar, how far and how long still; short
  // enough for 80 columns at the largest counts.
  std::string format(const core::Progress &p) const {
    char what[96];
    if (matrix)
      std::snprintf(what, sizeof what, "Table %ld x %ld", long(k), long(k));
    else if (p.merge == 0)
      std::snprintf(what, sizeof what, "First level, %.0f pairs",
                    double(k) * double(k - 1) / 2);
    else
      std::snprintf(what, sizeof what, "Merge %ld of %ld", long(p.merge), long(k - 1));
    return std::string("{cli::pb_spin} ") + what +
           " {cli::pb_bar} {cli::pb_percent} ETA {cli::pb_eta}";
  }

  void start(const core::Progress &p) {
    const std::string f = format(p);
    stage = long(p.merge);
    started = true;
    bar = protected_r([&] {
      SEXP config = PROTECT(Rf_allocVector(VECSXP, 1));
      SEXP names = PROTECT(Rf_mkString("format"));
      Rf_setAttrib(config, R_NamesSymbol, names);
      SET_VECTOR_ELT(config, 0, Rf_mkString(f.c_str()));
      SEXP b = PROTECT(cli_progress_bar(p.total, config));
      R_PreserveObject(b);
      UNPROTECT(3);
      return b;
    });
  }

  void tick(const core::Progress &p) {
    const std::string f = long(p.merge) == stage ? std::string() : format(p);
    stage = long(p.merge);
    const SEXP b = bar;
    const double at = std::min(p.done, p.total);
    protected_r([&] {
      if (!f.empty()) cli_progress_set_format(b, "%s", f.c_str());
      cli_progress_set(b, at);
      return R_NilValue;
    });
  }
};

} // namespace kelvra

#endif
