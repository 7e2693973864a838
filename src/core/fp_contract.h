// Results are defined by separately rounded products and sums. A compiler
// allowed to contract a * b + c into one fused multiply-add (GCC does so by
// default whenever the target has FMA, e.g. with -march=native) would change
// the last bit, so contraction is switched off for every translation unit
// that includes this header first. Flags in Makevars cannot do this
// portably; these pragmas are ignored by compilers that never contract.
//
// Value-changing optimisation that the compiler announces is refused here,
// before any other header is read: switching it off again per function would
// not undo what it has already done to the system headers (fast-math changes
// the math library's inline code and makes isnan() constant). Flags that
// leave no macro (-fassociative-math, -freciprocal-math, -fno-signed-zeros)
// are caught by the self-check when the package loads.
#ifndef KELVRA_FP_CONTRACT_H
#define KELVRA_FP_CONTRACT_H

// Each message stays one line of the compiler's output.
// clang-format off
#if defined(__FAST_MATH__)
#error "kelvra's results are defined bit for bit; -ffast-math (also implied by -Ofast) changes them; remove it from CXX17FLAGS (see ~/.R/Makevars)"
#elif defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "kelvra's results are defined bit for bit, NaN and Inf included; -ffinite-math-only changes them; remove it from CXX17FLAGS (see ~/.R/Makevars)"
#elif defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "kelvra's results are defined bit for bit in double precision; x87 extended precision (-mfpmath=387) changes them; remove it from CXX17FLAGS (see ~/.R/Makevars)"
#endif
// clang-format on

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
