// R-free small dense linear algebra for the Gaussian criteria: d x d
// Cholesky factors, triangular solves and symmetric eigenproblems, written
// out so that their bits depend on no BLAS or LAPACK (reference, OpenBLAS
// with fused multiply-adds, MKL) and are the same in every door and build.
// Matrices are column-major d x d, element (i, j) at i + j * d.
#ifndef KELVRA_LINALG_H
#define KELVRA_LINALG_H

#include "core.h"

#include <vector>

namespace kelvra {
namespace linalg {

using core::index_t;
typedef std::vector<double> Matrix; // d x d, column-major

// The lower triangle L of s = L L' (upper triangle zero), or false when s is
// not positive definite (a pivot not above 0, or NaN). Reads s's lower
// triangle only. O(d^3).
bool cholesky_lower(const Matrix &s, index_t d, Matrix &l);

// x solving L x = v for a lower-triangular L. O(d^2).
std::vector<double> solve_lower(const Matrix &l, index_t d, const std::vector<double> &v);

// The same in place: x holds v on entry and the solution on return, for
// callers that solve once per observation and allocate nothing. O(d^2).
void solve_lower_in_place(const double *l, index_t d, double *x);

// L^-1 s L^-T for a lower-triangular L and a symmetric s. O(d^3).
Matrix whiten(const Matrix &l, index_t d, const Matrix &s);

// Eigenvalues (ascending) and eigenvectors (the columns of q, in the same
// order) of the symmetric s, by cyclic Jacobi rotations to full accuracy.
// O(d^3) per sweep, a handful of sweeps.
void eigen_symmetric(const Matrix &s, index_t d, std::vector<double> &values, Matrix &q);

// 2 * sum(log(diag(l))): the log determinant of L L'. O(d).
double log_det_of_factor(const Matrix &l, index_t d);

// sum_i x_i * y_i in order. O(d).
double dot(const std::vector<double> &x, const std::vector<double> &y);

} // namespace linalg
} // namespace kelvra

#endif
