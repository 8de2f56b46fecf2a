#pragma once
// Reuse of pixel storage on a batch worker. A worker loads page after page of about one size;
// a page taken from fresh memory is faulted in by the kernel a few kilobytes at a time, which
// costs about as much processor time as decoding it. On a thread that keeps a spare, a buffer
// that is destroyed or overwritten hands its storage to the spare (the larger one is kept),
// and the next buffer of about that size made on the thread takes it.

namespace pelmora {

// Whether this thread keeps a spare; turning it off frees the spare. Off on every thread at
// first.
void KeepPageSpare(bool keep);

// Frees this thread's spare (before waiting for memory, say: the spare is counted nowhere).
void ReleasePageSpare();

}  // namespace pelmora
