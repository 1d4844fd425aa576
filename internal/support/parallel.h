// Bounded concurrency for independent work over many items (the remote
// look-ups of different dependencies, say): each item's result goes into a
// slot of its own, so the caller prints them in item order afterwards.
#pragma once

#include <cstddef>
#include <functional>

namespace modpact::support {

// Runs work(i) once for every i in [0, count), on at most `limit` threads at
// once (the calling thread among them; a limit of 0 counts as 1), and
// returns when all have ended. Items start in index order. An exception
// thrown by one item is rethrown here after every started item has ended;
// items not yet started then do not start.
void ForEachBounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work);

}  // namespace modpact::support
