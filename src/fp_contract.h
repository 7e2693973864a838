// Results are defined by separately rounded products and sums. A compiler
// allowed to contract a * b + c into one fused multiply-add (GCC does so by
// default whenever the target has FMA, e.g. with -march=native) would change
// the last bit, so contraction is switched off for every translation unit
// that includes this header first. Flags in Makevars cannot do this
// portably; these pragmas are ignored by compilers that never contract.
#ifndef KELVRA_FP_CONTRACT_H
#define KELVRA_FP_CONTRACT_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
