#pragma once
// Reuse of pixel storage on batch workers. A worker loads page after page of about one size;
// a page taken from fresh memory is faulted in by the kernel a few kilobytes at a time, which
// costs about as much processor time as decoding it. On a thread that keeps a spare, a buffer
// that is destroyed or overwritten hands its storage to the spares, which the keeping threads
// share (at most one spare per keeping thread, the larger ones kept), and the next buffer of
// about a spare's size made on a keeping thread takes it.

namespace pelmora {

// Whether this thread keeps a spare; turning it off on the last keeping thread frees the
// spares (and on any one, the smallest spare beyond one per keeping thread). Off on every
// thread at first.
void KeepPageSpare(bool keep);

// Frees every spare (before waiting for memory, say: the spares are counted nowhere).
void ReleasePageSpare();

}  // namespace pelmora
