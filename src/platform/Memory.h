#pragma once

// The process's heap. Any thread.
namespace Memory {

// Gives the heap's free pages back to the system: after a recording its
// buffers are gone, but the allocator keeps their pages until asked. Returns at
// once; the pages go back on a thread of their own a second after the last
// request, once for a burst of them: each heap's lock is held while its pages
// go back, and a thread that allocates from it meanwhile waits.
void giveBack();
// How many times the pages were given back, for tests.
int givenBack();

// The heap's settings, called first thing in main. Each thread allocates from
// a heap of its own, so the interface thread's heap holds only its own
// pieces: it neither waits on a recording's threads allocating nor, for long,
// while their pages go back. The thresholds are fixed, where glibc would raise
// them after the first large free: then the free top of a thread's heap (some
// 40 MB after a recording and its speech models) would never go back, neither
// as it is freed nor by giveBack.
void setUp();

} // namespace Memory
