// A file sink for the writer and multiplexer tests and the pipeline benchmark: one input
// pin taking MEDIATYPE_Stream. Its byte stream (IStream) writes the file, and samples that
// arrive write their bytes at the offset of their start time, as the file writer does. The
// file opens (empty) when the sink leaves the stopped state and stays open after it stops,
// so a header written at the upstream filter's StopStreaming still lands in it.
//
// Threads: the streaming thread writes (Receive, Write, Seek), the state thread too (a
// header at the stop); the test reads `bytes` at any time and the rest once stopped.
// Header only: the benchmark uses it without the test harness.
#pragma once

#include "platform/ds/core/ds.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace harness {

using namespace ds;

class StreamSink : public TBCBaseFilter {
public:
    class Pin : public TBCBaseInputPin, public IStream {
    public:
        explicit Pin(StreamSink* f) : TBCBaseInputPin("Stream sink pin", f, "In"), m_f(f) {}
        uint32_t AddRef() noexcept override { return TBCBaseInputPin::AddRef(); }
        uint32_t Release() noexcept override { return TBCBaseInputPin::Release(); }
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT Receive(IMediaSample* s) override {
            if (!s)
                return E_POINTER;
            TBCBaseFilter::StreamingScope scope(m_f);
            if (!scope)
                return VFW_E_WRONG_STATE;
            if (m_f->failNext.exchange(false))
                return E_FAIL;
            REFERENCE_TIME a = 0, b = 0;
            if (s->GetTime(&a, &b) != S_OK)
                return E_FAIL;
            std::lock_guard lock(m_f->m_mutex);
            m_f->times.push_back({a, b});
            if (!m_f->writeData)
                return S_OK;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            if (!m_f->file || fseeko(m_f->file, a, SEEK_SET) != 0)
                return STG_E_WRITEFAULT;
            return m_f->WriteLocked(p, uint32_t(s->GetActualDataLength()), nullptr);
        }
        HRESULT Seek(int64_t move, STREAM_SEEK origin, uint64_t* pos) override {
            const int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                               : origin == STREAM_SEEK_CUR ? SEEK_CUR
                                                           : SEEK_END;
            std::lock_guard lock(m_f->m_mutex);
            if (!m_f->file || fseeko(m_f->file, move, whence) != 0)
                return E_FAIL;
            if (pos)
                *pos = uint64_t(ftello(m_f->file));
            return S_OK;
        }
        HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
        HRESULT Write(const void* pv, uint32_t cb, uint32_t* written) override {
            std::lock_guard lock(m_f->m_mutex);
            return m_f->WriteLocked(pv, cb, written);
        }
        HRESULT Commit(uint32_t) override {
            std::lock_guard lock(m_f->m_mutex);
            return m_f->file && fflush(m_f->file) == 0 ? S_OK : E_FAIL;
        }

    private:
        StreamSink* m_f;
    };

    explicit StreamSink(std::string path)
        : TBCBaseFilter("Stream sink", GUID_NULL), path(std::move(path)), m_pin(new Pin(this)) {}
    ~StreamSink() override { close(); }
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    IPin* Input() { return m_pin.get(); }

    HRESULT OnPaused(bool fromStopped) override {
        if (fromStopped) {
            close();
            std::lock_guard lock(m_mutex);
            file = fopen(path.c_str(), "w+b");
            if (file)
                setvbuf(file, nullptr, _IOFBF, 1 << 20);
            bytes = 0;
            times.clear();
        }
        return file ? S_OK : E_FAIL;
    }
    // Writes what the file holds so far, for a test that reads it while the graph runs.
    void flush() {
        std::lock_guard lock(m_mutex);
        if (file)
            fflush(file);
    }
    void close() {
        std::lock_guard lock(m_mutex);
        if (file)
            fclose(file);
        file = nullptr;
    }

    const std::string path;
    std::atomic<uint64_t> bytes{0};     // written in this run
    std::atomic<int64_t> failAfter{-1}; // >= 0: writes past that many bytes find the disk full
    std::atomic<bool> failNext{false};  // the next sample is refused with E_FAIL
    std::atomic<HRESULT> writeResult{S_OK}; // a failure: every write returns it
    bool writeData = true;              // false: samples are only noted in `times`
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times; // of the samples received

private:
    HRESULT WriteLocked(const void* pv, uint32_t cb, uint32_t* written) {
        if (!file)
            return E_FAIL;
        if (const HRESULT forced = writeResult.load(); FAILED(forced))
            return forced;
        const int64_t limit = failAfter.load();
        if (limit >= 0 && bytes + cb > uint64_t(limit))
            return STG_E_MEDIUMFULL;
        const size_t n = fwrite(pv, 1, cb, file);
        bytes += n;
        if (written)
            *written = uint32_t(n);
        return n == cb ? S_OK : STG_E_WRITEFAULT;
    }

    FILE* file = nullptr;
    std::mutex m_mutex;
    std::unique_ptr<Pin> m_pin;
};

} // namespace harness
