// FFmpeg's log level, set once for the process.
#include "platform/ds/filters/LibavLog.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace ds {

void QuietLibav() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

} // namespace ds
