// The log of FFmpeg's libraries as the filters built on them want it.
#pragma once

namespace ds {

// Per-picture warnings of the codecs (coefficient clipping...) would go to stderr from the
// streaming thread; only errors are printed. Called before a codec opens; any thread.
void QuietLibav();

} // namespace ds
