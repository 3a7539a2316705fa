// The file writer places stream samples at the byte offsets their times give, so the
// sound lands behind the HeaderSize bytes of the header. The header has no pad byte and
// no other chunk; its two sizes are the only bytes that change between its writes.
#include "filters/sv_wavedest.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace ds;

TWaveDestOutputPin::TWaveDestOutputPin(TBCTransformFilter* filter)
    : TBCTransformOutputPin("WavDest output pin", filter, "Out") {}

HRESULT TWaveDestOutputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    if (pmt && pmt->majortype == MEDIATYPE_Stream && pmt->subtype == MEDIASUBTYPE_WAVE)
        return S_OK;
    return S_FALSE;
}

Tsv_WaveDest::Tsv_WaveDest() : TBCTransformFilter("WavDest filter", CLSID_WaveDest) {
    auto output = std::make_unique<TWaveDestOutputPin>(this);
    auto input = std::make_unique<TBCTransformInputPin>("Transform input pin", this, "In");
    SetPins(std::move(input), std::move(output));
}

HRESULT Tsv_WaveDest::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    return mtIn && mtIn->formattype == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
}

HRESULT Tsv_WaveDest::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    const HRESULT hr = CheckInputType(mtIn);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Tsv_WaveDest::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    *pmt = AM_MEDIA_TYPE{};
    pmt->majortype = MEDIATYPE_Stream;
    pmt->subtype = MEDIASUBTYPE_WAVE;
    pmt->formattype = FORMAT_None;
    return S_OK;
}

HRESULT Tsv_WaveDest::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) {
    if (!Input()->IsConnected())
        return E_UNEXPECTED;
    if (!pAllocator)
        return E_POINTER;
    ALLOCATOR_PROPERTIES in;
    if (IMemAllocator* inAlloc = Input()->Allocator()) {
        const HRESULT hr = inAlloc->GetProperties(&in);
        if (FAILED(hr))
            return hr;
    }
    ALLOCATOR_PROPERTIES want;
    want.cBuffers = 1;
    want.cbAlign = 1;
    want.cbBuffer = in.cbBuffer;
    ALLOCATOR_PROPERTIES got;
    const HRESULT hr = pAllocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    if (got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT Tsv_WaveDest::StartStreaming() {
    const std::vector<uint8_t>& format = Input()->CurrentMediaType().format;
    HeaderSize = uint32_t(format.size()) + 28;
    DataBytes = 0;
    m_header = BuildHeader(format, 0);
    // nAvgBytesPerSec of the WAVEFORMATEX paces the header's rewrites.
    uint32_t average = 0;
    if (format.size() >= 12)
        std::memcpy(&average, format.data() + 8, 4);
    const uint32_t bytesPerSecond = average > 0 ? average : 192000;
    m_headerStep = std::max<uint32_t>(1, bytesPerSecond / kHeadersPerSecond);
    m_nextHeader = m_headerStep;
    // The real header from the start: a file cut short is a WAV file of what it holds.
    return WriteHeader();
}

HRESULT Tsv_WaveDest::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    const int32_t n = pIn->GetActualDataLength();
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    HRESULT hr = pIn->GetPointer(&src);
    if (FAILED(hr))
        return hr;
    hr = pOut->GetPointer(&dst);
    if (FAILED(hr))
        return hr;
    if (n < 0 || n > pOut->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    if (n > 0)
        std::memcpy(dst, src, size_t(n));
    REFERENCE_TIME start = 0, stop = 0;
    if (pIn->GetTime(&start, &stop) == S_OK)
        pOut->SetTime(&start, &stop);
    int64_t ms = 0, me = 0;
    if (pIn->GetMediaTime(&ms, &me) == S_OK)
        pOut->SetMediaTime(&ms, &me);
    const AM_MEDIA_TYPE* type = nullptr;
    if (pIn->GetMediaType(&type) == S_OK && type)
        pOut->SetMediaType(type);
    pOut->SetActualDataLength(n);

    // The RIFF sizes are 32-bit: the file cannot pass 4 GiB.
    const uint64_t p = uint64_t(DataBytes) + HeaderSize;
    if (p + uint64_t(n) > std::numeric_limits<uint32_t>::max())
        return E_FAIL;
    const REFERENCE_TIME pos = REFERENCE_TIME(p), end = REFERENCE_TIME(p + uint64_t(n));
    pOut->SetTime(&pos, &end);
    DataBytes += uint32_t(n);
    return S_OK;
}

HRESULT Tsv_WaveDest::Receive(IMediaSample* pSample) {
    // A sample that did not reach the file is not counted.
    const uint32_t before = DataBytes;
    HRESULT hr = TBCTransformFilter::Receive(pSample);
    if (hr != S_OK) {
        DataBytes = before;
        return hr;
    }
    // The sizes of what the file holds so far, a few bytes in one write each time: a file
    // cut short declares all but the last moment of its sound.
    if (DataBytes >= m_nextHeader) {
        m_nextHeader = DataBytes + std::min(m_headerStep, ~DataBytes);
        hr = WriteHeader();
        if (FAILED(hr))
            AbortStream(hr);
    }
    return hr;
}

std::vector<uint8_t> Tsv_WaveDest::BuildHeader(const std::vector<uint8_t>& format,
                                               uint32_t dataBytes) {
    const uint32_t f = uint32_t(format.size());
    const uint32_t headerSize = f + 28;
    // Filled in place at its final size: the header is never reallocated.
    std::vector<uint8_t> h(headerSize);
    uint8_t* p = h.data();
    auto tag = [&p](const char* t) {
        std::memcpy(p, t, 4);
        p += 4;
    };
    auto dword = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            *p++ = uint8_t(v >> (8 * i));
    };
    tag("RIFF");
    dword(dataBytes + headerSize - 8); // everything after this field
    tag("WAVE");
    tag("fmt ");
    dword(f);
    if (f > 0) // no pad byte, even for odd f
        std::memcpy(p, format.data(), f);
    p += f;
    tag("data");
    dword(dataBytes);
    return h;
}

HRESULT Tsv_WaveDest::WriteHeader() {
    TBCTransformOutputPin* out = Output();
    if (!out->IsConnected() || !out->GetConnected())
        return E_FAIL;
    ComPtr<IStream> stream = query<IStream>(out->GetConnected());
    if (!stream)
        return E_NOINTERFACE;
    const auto put = [this](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            m_header[at + i] = uint8_t(v >> (8 * i));
    };
    put(4, DataBytes + HeaderSize - 8);
    put(HeaderSize - 4, DataBytes);
    HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    uint32_t written = 0;
    hr = stream->Write(m_header.data(), uint32_t(m_header.size()), &written);
    if (SUCCEEDED(hr) && written != m_header.size())
        return STG_E_MEDIUMFULL;
    return hr;
}

HRESULT Tsv_WaveDest::StopStreaming() {
    const HRESULT hr = WriteHeader();
    // The graph has stopped and does not look at this result: a file left without its
    // sizes is told as any other failed write, once per run.
    if (FAILED(hr) && !m_aborted.exchange(true))
        NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}
