/*
 * Runs work(i) for every i below count on at most limit threads, the caller being one of them;
 * each thread takes the next index from a shared atomic counter, and after the first exception no
 * new index is taken and, once all threads are joined, that exception is rethrown.
 */
#include "internal/support/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace modpact::support {

void ForEachBounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  // A limit of 0 counts as 1; limit 8 with count 3 gives 3 threads, two started here plus the
  // caller.
  std::size_t threads = std::min(std::max<std::size_t>(limit, 1), count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::exception_ptr first;
  auto drain = [&] {
    for (;;) {
      if (failed.load()) return;
      std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!first) first = std::current_exception();
        failed.store(true);
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(drain);
    drain();
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace modpact::support
