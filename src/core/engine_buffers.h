// Uninitialised, page-aware storage for the engine's per-row arrays: one
// allocation function and a typed owner of its result. libc and the
// engine's allocation error only.
#ifndef KELVRA_ENGINE_BUFFERS_H
#define KELVRA_ENGINE_BUFFERS_H

#include "engine.h"

#include <cstdlib>
#include <memory>

namespace kelvra {
namespace core {
namespace detail {

// Uninitialised memory for a buffer of `bytes`, on 2 MB pages where that
// pays and the system grants them; throws std::bad_alloc when refused.
// Buffer says what it was for.
void *buffer_memory(std::size_t bytes);

struct FreeBuffer {
  void operator()(void *p) const { std::free(p); }
};

// n values left unset: the parallel pass that fills them is also the first
// to touch their pages, so no thread zeroes them beforehand.
template <class T> class Buffer {
public:
  void resize(index_t n) {
    try {
      values.reset(static_cast<T *>(buffer_memory(n * sizeof(T))));
    } catch (const std::bad_alloc &) {
      throw out_of_memory(out_of_memory::COLUMN, n, double(n) * sizeof(T));
    }
    length = n;
  }
  // room for n, kept from an earlier call where it suffices
  void fit(index_t n) {
    if (n > length) resize(n);
  }
  T *data() { return values.get(); }
  const T *data() const { return values.get(); }
  T operator[](index_t i) const { return values[i]; }

private:
  std::unique_ptr<T[], FreeBuffer> values;
  index_t length = 0;
};
typedef Buffer<double> Doubles;

} // namespace detail
} // namespace core
} // namespace kelvra

#endif
