// Counts the allocations and releases the calling thread makes while a
// function runs, through the address sanitizer's hooks (only in the
// sanitizer build: CountsAllocations() says whether they are counted).
#pragma once
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own hook (its headers do not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace allocations_detail {
inline thread_local bool counting = false;
inline std::atomic<int> count{0};
inline void OnMalloc(const volatile void*, size_t) {
  if (counting) count.fetch_add(1);
}
inline void OnFree(const volatile void* p) {
  if (counting && p) count.fetch_add(1);
}
}  // namespace allocations_detail

constexpr bool CountsAllocations() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// Allocations and releases made by fn on this thread.
template <typename Fn>
int AllocationsAndReleasesOf(Fn&& fn) {
  namespace d = allocations_detail;
#if defined(__SANITIZE_ADDRESS__)
  static bool installed = __sanitizer_install_malloc_and_free_hooks(d::OnMalloc, d::OnFree) != 0;
  static_cast<void>(installed);
#endif
  d::count = 0;
  d::counting = true;
  fn();
  d::counting = false;
  return d::count;
}
