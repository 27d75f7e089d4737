#pragma once

// The process's heap. Any thread.
namespace Memory {

// Gives the heap's free pages back to the system: after a recording its
// buffers are gone, but the allocator keeps their pages until asked. Returns at
// once; the pages go back on a thread of their own a second after the last
// request, once for a burst of them: the heap's one lock is held meanwhile, and
// every thread that allocates waits for it, the interface's too.
void giveBack();
// How many times the pages were given back, for tests.
int givenBack();

// One heap for every thread, called first thing in main: memory freed on a
// thread with an arena of its own stays with the process (giveBack cannot
// reach the top of another thread's arena); after a recording and its speech
// models some 40 MB. With one heap freed memory is reused and can be given back.
void shareOneHeap();

} // namespace Memory
