// The allocator of the modpact program (and of the benchmark programs that
// stand for it). A command that reads a large manifest or lock allocates
// tens of megabytes once and exits; with small pages every first touch of
// a page is a fault, which costs more than the work done in it. mimalloc
// with large pages takes that memory in 2 MiB pages (transparent huge
// pages: without them it quietly uses small ones).
//
// Set from a static initialiser so that it holds for nearly every
// allocation, those of other initialisers included.
#include <mimalloc.h>

namespace {

const bool largePages = [] {
  mi_option_enable(mi_option_large_os_pages);
  return true;
}();

}  // namespace
