#pragma once

namespace tessaranth::processmemory {

// How the host's heap gives memory back, with glibc's malloc.
//
// By default each thread that allocates may get an arena of its own (up to eight per core), and
// the threshold above which a block is mapped on its own rises with every large block freed, so
// that after a burst of large records every later block of that size stays in an arena. Freed
// memory in those arenas is kept for reuse and only rarely returned: an idle host kept what its
// busiest links and streams ever needed. The host therefore limits itself to a few arenas and a
// fixed threshold at start, and returns the free pages of every arena when its last link ends.

// Before the first threads start: at most two arenas; blocks of 256 KiB and more are mapped on
// their own, so that freeing them returns them at once.
void configureForHost();

// Returns the free pages of every arena to the system (malloc_trim). Any thread; it takes the
// arenas' locks one after the other, so it is meant for quiet moments.
void releaseFree();

}  // namespace tessaranth::processmemory
