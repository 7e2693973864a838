// The page-aware allocation of engine_buffers.h. libc (and madvise) only.
#include "engine_buffers.h"

#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kelvra {
namespace core {
namespace detail {

// A buffer of 4 MB or more (a column of half a million rows) asks for 2 MB
// pages where the system grants them on request: its first pass then
// faults once per 2 MB instead of once per 4 KB, and the sums' scattered
// reads of a column miss the TLB far less. The request is advice only;
// refused, the pages are the usual ones.
void *buffer_memory(std::size_t bytes) {
  void *p = nullptr;
#ifdef MADV_HUGEPAGE
  const std::size_t page = std::size_t(1) << 21;
  if (bytes >= 2 * page) {
    const std::size_t whole = (bytes + page - 1) / page * page;
    if (posix_memalign(&p, page, whole) != 0) throw std::bad_alloc();
    madvise(p, whole, MADV_HUGEPAGE);
    return p;
  }
#endif
  p = std::malloc(bytes > 0 ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

} // namespace detail
} // namespace core
} // namespace kelvra
