/*
 * Tests ForEachBounded: each case checks that every item runs exactly once and that overlapping
 * items never exceed the limit, and a second test checks that an exception stops new items and is
 * rethrown.
 */
#include "internal/support/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace modpact::support {
namespace {

TEST(ForEachBounded, EveryItemOnceWithinTheBound) {
  struct Case {
    std::size_t count, limit;
  };
  for (Case c : {Case{0, 4}, Case{1, 0}, Case{5, 1}, Case{50, 8}, Case{3, 16}}) {
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<int> running{0}, peak{0};
    ForEachBounded(c.count, c.limit, [&](std::size_t i) {
      int now = ++running;
      // Raises peak to the current running count; a failed exchange reloads p, and the loop stops
      // once peak is already at least now.
      for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
      }
      // Keeps each item running long enough for items on other threads to overlap it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++seen[i];
      --running;
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << c.count << "/" << c.limit << " item " << i;
    // A limit of 0 counts as 1, so the bound checked is max(limit, 1).
    EXPECT_LE(peak.load(), static_cast<int>(std::max<std::size_t>(c.limit, 1))) << c.count << "/" << c.limit;
  }
}

TEST(ForEachBounded, AnExceptionStopsNewItemsAndIsRethrown) {
  std::atomic<int> started{0};
  EXPECT_THROW(ForEachBounded(100, 1,
                              [&](std::size_t i) {
                                ++started;
                                if (i == 2) throw std::runtime_error("item 2");
                              }),
               std::runtime_error);
  // With a limit of 1, items run one at a time in index order, so items 0, 1 and 2 start and the
  // throw at 2 keeps item 3 from starting.
  EXPECT_EQ(started.load(), 3);
}

}  // namespace
}  // namespace modpact::support
