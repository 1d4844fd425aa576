// The allocator of the modpact program (and of the benchmark programs that
// stand for it). A command that reads a large manifest or lock allocates
// tens of megabytes once and exits; with small pages every first touch of
// a page is a fault, which costs more than the work done in it. mimalloc
// with large pages takes that memory in 2 MiB pages (transparent huge
// pages: without them it quietly uses small ones).
//
// mimalloc asks for large pages only for memory it maps in whole 2 MiB
// pages: one large block (the records of 50,000 dependencies, 26 MB) is
// mapped at its own size and faults in 4 KiB at a time, thousands of faults
// that cost more than reading the manifest. An arena reserved at the start
// takes such blocks too, in large pages. Its 256 MiB hold what a command
// reads of a large manifest and lock; beyond them, and in a process that
// cannot reserve it, memory is taken as before. mimalloc gives large pages
// only to an arena it counts as committed, but the mapping reserves no
// memory and no page is touched until used; memory freed in it stays with
// the process for reuse.
//
// Set from a static initialiser so that it holds for nearly every
// allocation, those of other initialisers included.
#include <mimalloc.h>

namespace {

constexpr size_t kArenaBytes = size_t{256} << 20;

const bool largePages = [] {
  mi_option_enable(mi_option_large_os_pages);
  (void)mi_reserve_os_memory(kArenaBytes, /*commit=*/true, /*allow_large=*/true);
  return true;
}();

}  // namespace
