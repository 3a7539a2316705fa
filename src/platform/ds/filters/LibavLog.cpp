// FFmpeg's log level and callback, set once for the process.
#include "platform/ds/filters/LibavLog.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace ds {

namespace {

// The innermost scope of the calling thread.
thread_local LibavReports* t_reports = nullptr;

void logCallback(void* avcl, int level, const char* format, va_list args) {
    if (level > av_log_get_level() || LibavReports::countOnThisThread())
        return;
    av_log_default_callback(avcl, level, format, args);
}

} // namespace

void QuietLibav() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(logCallback);
    });
}

LibavReports::LibavReports() : outer_(t_reports) {
    t_reports = this;
}

LibavReports::~LibavReports() {
    t_reports = outer_;
}

bool LibavReports::countOnThisThread() {
    if (!t_reports)
        return false;
    ++t_reports->count_;
    return true;
}

} // namespace ds
