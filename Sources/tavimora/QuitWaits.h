#pragma once

#include <functional>

// What a quit may wait for, step by step, and so how long a whole quit may take. A launch that finds the
// last run quitting waits for it past this, and an instance started again by one that quits waits as long
// for the library.
namespace tavimora::QuitWaits {

// The in-app browser's cookies and site data being written.
inline constexpr int kBrowserStoreMs = 1000;
// A diagnostics save under way stopping.
inline constexpr int kDiagnosticsMs = 500;
// The import's threads stopping their copies.
inline constexpr int kImportThreadsMs = 500;
// The bytes the import moved in reaching the disk; past it the system goes on writing them by itself.
inline constexpr int kImportFlushMs = 2000;
// The index writes of what the import moved in.
inline constexpr int kImportIndexMs = 5000;
// The index write of what the take-back took back.
inline constexpr int kTakeBackIndexMs = 5000;
// Whole-file writes under way landing, as the process leaves.
inline constexpr int kWritesLandMs = 1000;
// Everything else (stopping the screens, the few small writes owed), with room to spare.
inline constexpr int kRestMs = 2000;

inline constexpr int kLongestMs = kBrowserStoreMs + kDiagnosticsMs + kImportThreadsMs + kImportFlushMs +
                                  kImportIndexMs + kTakeBackIndexMs + kWritesLandMs + kRestMs;

// Runs `work` on a thread of its own and waits for it `waitMs` at most: true when it ended in time. Work
// that outlasts the wait goes on by itself, so it must own everything it uses.
bool runWithin(int waitMs, std::function<void()> work);

}
