// File writer on POSIX file descriptors: positioned writes, so samples land at the
// offsets their times give whatever order they come in.
#include "platform/ds/filters/FileWriter.h"

#include "platform/ds/filters/SystemFilters.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ds {

HRESULT HResultFromWriteErrno(int e) {
    // A file grown to the size limit has no more room, like a full disk.
    return e == ENOSPC || e == EDQUOT || e == EFBIG ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
}

// Two interfaces meet in this pin: samples come in through Receive, and a multiplexer can go back
// through the IStream calls to patch what it wrote. The stream calls take no streaming scope, so
// they also work once the filter has stopped.
class TFileWriter::InputPin : public TBCBaseInputPin, public IStream {
public:
    explicit InputPin(TFileWriter* f)
        : TBCBaseInputPin("File writer input pin", f, "in"), m_writer(f) {}
    // Both bases declare reference counting; overriding it here gives the two interfaces one
    // shared count.
    uint32_t AddRef() noexcept override { return TBCBaseInputPin::AddRef(); }
    uint32_t Release() noexcept override { return TBCBaseInputPin::Release(); }

    // Any stream of bytes: the writer does not look at the data.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override { return pmt ? S_OK : E_POINTER; }
    HRESULT Receive(IMediaSample* pSample) override {
        if (!pSample)
            return E_POINTER;
        TBCBaseFilter::StreamingScope scope(m_writer);
        if (!scope)
            return VFW_E_WRONG_STATE;
        return m_writer->WriteSample(pSample);
    }
    HRESULT EndOfStream() override {
        m_writer->NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }

    HRESULT Seek(int64_t move, STREAM_SEEK origin, uint64_t* pNewPosition) override {
        return m_writer->Seek(move, origin, pNewPosition);
    }
    // The stream always reads at the shared position, so the -1 offset is ignored, as is the 0
    // that Write passes along with atPosition set.
    HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
        return m_writer->Read(pv, cb, -1, pcbRead);
    }
    HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
        return m_writer->Write(pv, cb, 0, true, pcbWritten);
    }
    HRESULT Commit(uint32_t) override { return m_writer->Flush(); }

private:
    // Not owned: the writer holds this pin through m_pin, so a counted reference back would form a
    // cycle.
    TFileWriter* m_writer;
};

TFileWriter::TFileWriter()
    : TBCBaseFilter("File Writer", CLSID_FileWriter), m_pin(std::make_unique<InputPin>(this)) {}

TFileWriter::~TFileWriter() {
    if (m_fd >= 0)
        ::close(m_fd);
}

TBCBasePin* TFileWriter::GetPin(int n) {
    return n == 0 ? m_pin.get() : nullptr;
}

HRESULT TFileWriter::SetFileName(const std::string& fileName, const AM_MEDIA_TYPE*) {
    if (fileName.empty())
        return E_INVALIDARG;
    std::lock_guard lock(m_fileMutex);
    m_pendingName = fileName;
    return S_OK;
}

// Reports the name for the next run, which can differ from the file being written. With no name
// set the outputs are still filled in, and the result is E_FAIL.
HRESULT TFileWriter::GetCurFile(std::string* fileName, AM_MEDIA_TYPE* pmt) {
    if (!fileName)
        return E_POINTER;
    std::lock_guard lock(m_fileMutex);
    *fileName = m_pendingName;
    if (pmt)
        *pmt = m_pin->CurrentMediaType();
    return m_pendingName.empty() ? E_FAIL : S_OK;
}

HRESULT TFileWriter::OnPaused(bool fromStopped) {
    // Pausing a running graph must not get past this point, or O_TRUNC below would empty the
    // recording in progress.
    if (!fromStopped)
        return S_OK;
    std::lock_guard lock(m_fileMutex);
    if (m_pendingName.empty())
        return E_INVALIDARG;
    if (m_fd >= 0)
        ::close(m_fd);
    // A new file for each run: a recording never continues an older one.
    m_fd = ::open(m_pendingName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return E_ACCESSDENIED;
    m_fileName = m_pendingName;
    m_position = 0;
    m_failed = false;
    return S_OK;
}

void TFileWriter::OnStopped() {
    // No streaming thread is inside any more: the file is complete and closed here. A
    // close can be the first to see a failed write (a network file system, a device).
    bool failed = false;
    {
        std::lock_guard lock(m_fileMutex);
        if (m_fd >= 0) {
            // The exchange runs only when close fails, so m_failed is set then and the event is
            // held back if a failed write has already posted one.
            failed = ::close(m_fd) != 0 && !std::exchange(m_failed, true);
            m_fd = -1;
        }
    }
    if (failed)
        NotifyEvent(EC_ERRORABORT, STG_E_WRITEFAULT, 0);
}

HRESULT TFileWriter::CloseStreamFd(int fd, bool temporary, HRESULT hr) {
    if (temporary && ::close(fd) != 0 && SUCCEEDED(hr))
        return STG_E_WRITEFAULT;
    return hr;
}

// The caller holds m_fileMutex. During a run this returns the open descriptor; after the stop it
// opens the last run's file again, without O_TRUNC so that the recorded data survives. -1 means
// that no run has opened a file yet, or that opening it failed.
int TFileWriter::FdForStream(bool& temporary) {
    temporary = false;
    if (m_fd >= 0)
        return m_fd;
    if (m_fileName.empty())
        return -1;
    temporary = true;
    return ::open(m_fileName.c_str(), O_RDWR | O_CLOEXEC);
}

HRESULT TFileWriter::Write(const void* data, uint32_t size, int64_t offset, bool atPosition,
                           uint32_t* written) {
    std::lock_guard lock(m_fileMutex);
    if (written)
        *written = 0;
    bool temporary;
    const int fd = FdForStream(temporary);
    if (fd < 0)
        return E_UNEXPECTED;
    const int64_t at = atPosition ? m_position : offset;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    HRESULT hr = S_OK;
    // pwrite may take only part of the data: if 600 of 1000 bytes go out, the next pass writes 400
    // at at + 600. An interrupted call is simply repeated.
    while (done < size) {
        const ssize_t n = ::pwrite(fd, p + done, size - done, off_t(at + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            hr = HResultFromWriteErrno(errno);
            break;
        }
        // Without this exit, a call that makes no progress would loop forever under the lock.
        if (n == 0) {
            hr = STG_E_WRITEFAULT;
            break;
        }
        done += uint32_t(n);
    }
    hr = CloseStreamFd(fd, temporary, hr);
    // A positioned write only ever moves the position forward. After 50 bytes at 100 it stands at
    // 150, and 20 bytes written later at 0 leave it there, so a sample without times still goes
    // behind the furthest data. Bytes written before an error count too.
    if (atPosition)
        m_position += done;
    else if (at + done > m_position)
        m_position = at + done;
    if (written)
        *written = done;
    return hr;
}

HRESULT TFileWriter::Read(void* data, uint32_t size, int64_t, uint32_t* read) {
    std::lock_guard lock(m_fileMutex);
    if (read)
        *read = 0;
    bool temporary;
    const int fd = FdForStream(temporary);
    if (fd < 0)
        return E_UNEXPECTED;
    const ssize_t n = ::pread(fd, data, size, off_t(m_position));
    if (temporary)
        ::close(fd);
    if (n < 0)
        return STG_E_INVALIDFUNCTION;
    m_position += n;
    if (read)
        *read = uint32_t(n);
    // A short read is a success with S_FALSE: asking for 16 bytes with 10 left gives 10 and moves
    // the position by 10.
    return n == ssize_t(size) ? S_OK : S_FALSE;
}

// Only m_position changes; the file is touched just to learn its size for STREAM_SEEK_END. In a
// 1000-byte file, a move of -16 from the end gives 984. A target below zero is refused and the
// position stays; one past the end is accepted.
HRESULT TFileWriter::Seek(int64_t move, STREAM_SEEK origin, uint64_t* newPosition) {
    std::lock_guard lock(m_fileMutex);
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) {
        base = m_position;
    } else if (origin == STREAM_SEEK_END) {
        bool temporary;
        const int fd = FdForStream(temporary);
        if (fd < 0)
            return E_UNEXPECTED;
        struct stat st;
        const int r = ::fstat(fd, &st);
        if (temporary)
            ::close(fd);
        if (r != 0)
            return STG_E_INVALIDFUNCTION;
        base = st.st_size;
    }
    if (base + move < 0)
        return STG_E_INVALIDFUNCTION;
    m_position = base + move;
    if (newPosition)
        *newPosition = uint64_t(m_position);
    return S_OK;
}

HRESULT TFileWriter::Flush() {
    // After the stop too: the header a multiplexer writes last reaches the disk as well.
    std::lock_guard lock(m_fileMutex);
    bool temporary;
    const int fd = FdForStream(temporary);
    // Before the first run there is nothing to flush, which counts as success.
    if (fd < 0)
        return S_OK;
    // errno is turned into a result here, before the close in CloseStreamFd can overwrite it.
    const HRESULT hr = ::fdatasync(fd) == 0 ? S_OK : HResultFromWriteErrno(errno);
    return CloseStreamFd(fd, temporary, hr);
}

HRESULT TFileWriter::WriteSample(IMediaSample* pSample) {
    uint8_t* data = nullptr;
    pSample->GetPointer(&data);
    const int32_t len = pSample->GetActualDataLength();
    if (len <= 0)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    // The start time is a byte offset, not a time; the stop time is not used. A sample without
    // times is appended at the stream position.
    const bool positioned = SUCCEEDED(pSample->GetTime(&start, &stop));
    if (positioned && start < 0)
        return E_INVALIDARG;
    const HRESULT hr = Write(data, uint32_t(len), start, !positioned, nullptr);
    if (FAILED(hr)) {
        bool first;
        {
            // Write has released the mutex by now, so it can be taken again. Only the first
            // failure of a run posts the abort event, outside the lock, while later samples still
            // get their error returned.
            std::lock_guard lock(m_fileMutex);
            first = !m_failed;
            m_failed = true;
        }
        if (first && !IsStopped())
            NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

std::error_code RemoveRecordingFile(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a regular file is not taken for one. The
    // else branch also drops the error a missing path can set.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular)
        std::filesystem::remove(path, ec);
    else
        ec.clear();
    return ec;
}

void RegisterFileWriter() {
    FilterRegistration r;
    r.clsid = CLSID_FileWriter;
    r.friendlyName = "File writer";
    r.merit = MERIT_DO_NOT_USE;
    r.inputTypes = {{GUID_NULL, GUID_NULL}};
    r.create = [] { return ComPtr<IBaseFilter>(new TFileWriter()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
