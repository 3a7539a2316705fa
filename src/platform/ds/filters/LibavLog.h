// The log of FFmpeg's libraries as the filters built on them want it.
#pragma once

namespace ds {

// Sets FFmpeg's log, once for the process: only errors are printed (the codecs' per-picture
// warnings, coefficient clipping and the like, would go to stderr from the streaming
// thread), and what FFmpeg reports while a LibavReports lives on the calling thread is
// counted there instead. Called before a codec opens; any thread.
void QuietLibav();

// Counts the errors FFmpeg reports on this thread while it lives, in place of their lines on
// the error stream: a decoder puts one around each frame, so that a damaged tape, which
// gives an error line for each damaged block, is counted frame by frame and leaves the
// terminal quiet. Errors reported outside any such scope (a codec or a file that cannot be
// opened, which its caller reports too) are still printed. Scopes nest; no allocation, no
// lock: for the streaming threads.
class LibavReports {
public:
    LibavReports();
    ~LibavReports();
    LibavReports(const LibavReports&) = delete;
    LibavReports& operator=(const LibavReports&) = delete;

    // Errors reported since the scope began.
    int count() const { return count_; }
    // Counts one report in the innermost scope of the calling thread; false when it has none.
    static bool countOnThisThread();

private:
    LibavReports* outer_;
    int count_ = 0;
};

} // namespace ds
