// A file sink for the multiplexer tests and the pipeline benchmark: one input pin taking
// MEDIATYPE_Stream whose byte stream writes a buffered file, opened when the sink starts and
// kept open after it stops (as the file writer keeps its stream usable for headers written
// at the stop).
#pragma once

#include "platform/ds/core/ds.h"

#include <cstdio>
#include <memory>
#include <string>

namespace dvtest {

using namespace ds;

// A file sink: one input pin taking MEDIATYPE_Stream whose IStream writes the file.
class StreamSink : public TBCBaseFilter {
public:
    class Pin : public TBCBaseInputPin, public IStream {
    public:
        explicit Pin(StreamSink* f) : TBCBaseInputPin("test sink", f, "In"), m_f(f) {}
        uint32_t AddRef() noexcept override { return TBCBaseInputPin::AddRef(); }
        uint32_t Release() noexcept override { return TBCBaseInputPin::Release(); }
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT Seek(int64_t move, STREAM_SEEK origin, uint64_t* pos) override {
            const int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                               : origin == STREAM_SEEK_CUR ? SEEK_CUR
                                                           : SEEK_END;
            if (!m_f->file || fseeko(m_f->file, move, whence) != 0)
                return E_FAIL;
            if (pos)
                *pos = uint64_t(ftello(m_f->file));
            return S_OK;
        }
        HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
        HRESULT Write(const void* pv, uint32_t cb, uint32_t* written) override {
            if (!m_f->file)
                return E_FAIL;
            if (m_f->failAfter >= 0 && m_f->bytes + cb > uint64_t(m_f->failAfter))
                return STG_E_MEDIUMFULL;
            const size_t n = fwrite(pv, 1, cb, m_f->file);
            m_f->bytes += n;
            if (written)
                *written = uint32_t(n);
            return n == cb ? S_OK : STG_E_WRITEFAULT;
        }
        HRESULT Commit(uint32_t) override {
            return m_f->file && fflush(m_f->file) == 0 ? S_OK : E_FAIL;
        }

    private:
        StreamSink* m_f;
    };

    explicit StreamSink(std::string path)
        : TBCBaseFilter("test sink", GUID_NULL), path(std::move(path)), m_pin(new Pin(this)) {}
    ~StreamSink() override { close(); }
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    HRESULT OnPaused(bool fromStopped) override {
        if (fromStopped) {
            close();
            file = fopen(path.c_str(), "w+b");
            if (file)
                setvbuf(file, nullptr, _IOFBF, 1 << 20);
            bytes = 0;
        }
        return file ? S_OK : E_FAIL;
    }
    void close() {
        if (file)
            fclose(file);
        file = nullptr;
    }

    std::string path;
    FILE* file = nullptr;
    uint64_t bytes = 0;     // written in this run
    int64_t failAfter = -1; // >= 0: writes past that many bytes find the disk full

private:
    std::unique_ptr<Pin> m_pin;
};

} // namespace dvtest
