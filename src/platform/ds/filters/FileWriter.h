// File writer: writes each sample at the byte offset its start time gives (samples
// without times follow one another), opens the file when the filter pauses and
// closes it when it stops. Its input pin's byte stream stays usable after the stop,
// so that an upstream filter can write a header from its StopStreaming.
//
// Threads: SetFileName and GetCurFile on any thread; OnPaused and OnStopped on the state
// thread; WriteSample on the input's streaming thread; the byte stream (Write, Read,
// Seek, Flush) from the upstream filter's threads, its streaming thread while it runs
// and the state thread at its stop. The file and its position are under m_fileMutex.
#pragma once

#include "platform/ds/core/ds.h"

#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace ds {

class TFileWriter : public TBCBaseFilter, public IFileSinkFilter {
public:
    TFileWriter();
    ~TFileWriter() override;

    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override;

    // The name applies from the next run; the file being written keeps its name.
    HRESULT SetFileName(const std::string& fileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(std::string* fileName, AM_MEDIA_TYPE* pmt) override;

    // Used by the pin.
    HRESULT Write(const void* data, uint32_t size, int64_t offset, bool atPosition,
                  uint32_t* written);
    HRESULT Read(void* data, uint32_t size, int64_t offset, uint32_t* read);
    HRESULT Seek(int64_t move, STREAM_SEEK origin, uint64_t* newPosition);
    HRESULT Flush();
    HRESULT WriteSample(IMediaSample* pSample);

protected:
    HRESULT OnPaused(bool fromStopped) override;
    void OnStopped() override;

private:
    class InputPin;
    // Opens the file of this run for the stream after the stop (fd < 0).
    int FdForStream(bool& temporary);
    // Closes what FdForStream opened for one call; a failed close fails the call.
    static HRESULT CloseStreamFd(int fd, bool temporary, HRESULT hr);

    std::unique_ptr<InputPin> m_pin;
    std::mutex m_fileMutex;
    std::string m_pendingName; // what SetFileName gave
    std::string m_fileName;    // the file of the current (or last) run
    int m_fd = -1;
    int64_t m_position = 0; // stream position, and where a sample without times goes
    bool m_failed = false;
};

// The result a failed write gives for its errno: STG_E_MEDIUMFULL for a full disk, a
// quota or the file-size limit, STG_E_WRITEFAULT otherwise.
HRESULT HResultFromWriteErrno(int e);

// Removes a recording that holds nothing a reader could use: only a file of its own, never
// a device, a pipe or a link named as the file, which stay in place. The error of a
// removal that failed; none when the file went or was not one to remove.
std::error_code RemoveRecordingFile(const std::string& path);

} // namespace ds
