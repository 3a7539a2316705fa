// The two MPEG-4 compressors share one filter; only the encoder behind it differs.
// The encoder is opened when streaming starts, with the connection's picture format.
#include "platform/ds/filters/Mpeg4Compressor.h"

#include <cmath>

namespace ds {

namespace {

constexpr int32_t kDefaultKeyFrameRate = 250; // ten seconds at 25 fps

} // namespace

// m_fourcc is read through m_encoder, which works because the class declares m_encoder before it
// and members are initialised in declaration order. The encoder is created here but stays closed
// until StartStreaming.
TMpeg4Compressor::TMpeg4Compressor(const std::string& name, const CLSID& clsid, EncoderMaker maker)
    : TBCTransformFilter(name, clsid), m_friendlyName(name), m_encoder(maker()),
      m_fourcc(m_encoder->fourcc()) {}

// Dereferences the VIDEOINFOHEADER untested, so the type must already have passed CheckInputType.
// bitRate stays 0, which makes the encoder pick its default.
TMpeg4Settings TMpeg4Compressor::SettingsFor(const AM_MEDIA_TYPE& in) const {
    const VIDEOINFOHEADER* vih = in.VideoInfo();
    TMpeg4Settings s;
    s.width = vih->bmiHeader.biWidth;
    s.height = std::abs(vih->bmiHeader.biHeight);
    s.bottomUp = vih->bmiHeader.biHeight > 0;
    s.bytesPerPixel = RgbBytesPerPixel(in);
    s.stride = DibStride(s.width, s.bytesPerPixel * 8);
    // Times are in 100 ns units, so a missing duration becomes 400000, 25 pictures a second. This
    // also keeps zero out of the divisions below.
    const REFERENCE_TIME d = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 400000;
    // Whole rates stay whole (400000 is 25/1); others keep a millisecond precision.
    if (UNITS % d == 0) {
        s.frameRateNum = int(UNITS / d);
        s.frameRateDen = 1;
    } else {
        // A duration of 333667 does not divide 10000000, so it becomes 29970/1000, that is 29.97
        // pictures a second.
        s.frameRateNum = int(std::llround(double(UNITS) * 1000 / double(d)));
        s.frameRateDen = 1000;
    }
    const int32_t key = m_keyFrameRate.load();
    s.keyFrameInterval = key > 0 ? key : kDefaultKeyFrameRate;
    // A negative quality leaves the quantizer at 0, which selects bit rate control. Otherwise 0.5
    // gives 31 - 14.5 = 16.5, rounded to 17.
    const double q = m_quality.load();
    if (q >= 0)
        s.quantizer = int(std::lround(31 - q * 29)); // 1.0 is quantizer 2, 0 is 31
    return s;
}

HRESULT TMpeg4Compressor::CheckInputType(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video || RgbBytesPerPixel(*mt) == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = mt->VideoInfo();
    // The bit count must agree with the subtype, because SettingsFor derives the row stride from
    // the subtype alone.
    if (!vih || vih->bmiHeader.biCompression != BI_RGB ||
        vih->bmiHeader.biBitCount != RgbBytesPerPixel(*mt) * 8)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const int32_t w = vih->bmiHeader.biWidth;
    const int32_t h = std::abs(vih->bmiHeader.biHeight);
    // 4:2:0 chroma halves both dimensions, so they must be even. These limits match those in
    // TMpeg4Encoder::checkSettings; if they drift apart, a connection could succeed and then fail
    // when streaming starts.
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || (w & 1) || (h & 1))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Builds the output type from the connected input type, so the input pin has to be connected
// first.
HRESULT TMpeg4Compressor::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    const AM_MEDIA_TYPE& in = Input()->CurrentMediaType();
    const TMpeg4Settings s = SettingsFor(in);
    const VIDEOINFOHEADER* inVih = in.VideoInfo();
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = FourCCGuid(m_fourcc);
    mt.formattype = FORMAT_VideoInfo;
    mt.bFixedSizeSamples = false;
    mt.bTemporalCompression = true;
    VIDEOINFOHEADER vih;
    vih.rcSource = RECT{0, 0, s.width, s.height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = inVih->AvgTimePerFrame > 0 ? inVih->AvgTimePerFrame : 400000;
    // With a constant quantizer the rate depends on the pictures, so 0 is stated. Otherwise this
    // is the same default that open() will compute.
    vih.dwBitRate = uint32_t(s.quantizer ? 0 : TMpeg4Encoder::defaultBitRate(s));
    vih.bmiHeader.biWidth = s.width;
    vih.bmiHeader.biHeight = s.height;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = m_fourcc;
    // Same formula as TMpeg4Encoder::outputBound(): 320x240 gives 234496 bytes. DecideBufferSize
    // takes its size from here and encode() refuses a smaller buffer, so the two must change
    // together.
    vih.bmiHeader.biSizeImage = uint32_t(size_t(s.width) * s.height * 3 + 4096);
    mt.lSampleSize = vih.bmiHeader.biSizeImage;
    mt.SetFormat(vih);
    *pmt = std::move(mt);
    return S_OK;
}

// The input is checked first, which guarantees that its format block exists before the sizes are
// compared. Heights are compared without sign, since the input may be stored either way up.
HRESULT TMpeg4Compressor::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    const HRESULT hr = CheckInputType(mtIn);
    if (hr != S_OK)
        return hr;
    const VIDEOINFOHEADER* in = mtIn->VideoInfo();
    const VIDEOINFOHEADER* out = mtOut ? mtOut->VideoInfo() : nullptr;
    if (!out || mtOut->subtype != FourCCGuid(m_fourcc) ||
        out->bmiHeader.biCompression != m_fourcc ||
        out->bmiHeader.biWidth != in->bmiHeader.biWidth ||
        std::abs(out->bmiHeader.biHeight) != std::abs(in->bmiHeader.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TMpeg4Compressor::DecideBufferSize(IMemAllocator* pAllocator,
                                           ALLOCATOR_PROPERTIES* pProps) {
    const VIDEOINFOHEADER* out = Output()->CurrentMediaType().VideoInfo();
    if (!out)
        return E_UNEXPECTED;
    return RequestBuffers(pAllocator, *pProps, 2, int32_t(out->bmiHeader.biSizeImage));
}

// Key frame rate and quality are read at this point, so changes made while streaming reach the
// encoder at the next start. The reason for a refusal stays in the encoder's error().
HRESULT TMpeg4Compressor::StartStreaming() {
    return m_encoder->open(SettingsFor(Input()->CurrentMediaType())) ? S_OK : E_FAIL;
}

HRESULT TMpeg4Compressor::StopStreaming() {
    m_encoder->close();
    return S_OK;
}

HRESULT TMpeg4Compressor::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst)))
        return E_POINTER;
    // The encoder's own copy, with the stride resolved by open(). At the largest accepted size,
    // 4096 x 4 x 4096, the product below still fits an int.
    const TMpeg4Settings& s = m_encoder->settings();
    if (pIn->GetActualDataLength() < s.stride * s.height)
        return S_FALSE; // a short picture cannot be compressed; it is dropped
    bool key = false;
    const int n = m_encoder->encode(src, dst, size_t(pOut->GetSize()), key);
    if (n < 0)
        return E_FAIL;
    // Zero bytes means that the encoder has no packet ready; S_FALSE skips delivery without
    // stopping the stream.
    if (n == 0)
        return S_FALSE;
    pOut->SetActualDataLength(n);
    pOut->SetSyncPoint(key);
    return S_OK;
}

HRESULT TMpeg4Compressor::put_KeyFrameRate(int32_t rate) {
    if (rate < 0)
        return E_INVALIDARG;
    m_keyFrameRate = rate;
    return S_OK;
}

HRESULT TMpeg4Compressor::get_KeyFrameRate(int32_t* p) {
    if (!p)
        return E_POINTER;
    // Reports the interval in effect: after put_KeyFrameRate(0) this returns 250, not 0.
    const int32_t r = m_keyFrameRate.load();
    *p = r > 0 ? r : kDefaultKeyFrameRate;
    return S_OK;
}

HRESULT TMpeg4Compressor::put_Quality(double q) {
    if (q > 1.0)
        return E_INVALIDARG;
    // Negative values collapse to -1.0, so get_Quality returns -1.0 after a put of -5.
    m_quality = q < 0 ? -1.0 : q;
    return S_OK;
}

HRESULT TMpeg4Compressor::get_Quality(double* p) {
    if (!p)
        return E_POINTER;
    *p = m_quality.load();
    return S_OK;
}

// Null pointers are skipped, so a caller can ask for a single value. The numbers are the defaults,
// not the current settings; a quality of -1.0 stands for bit rate control.
HRESULT TMpeg4Compressor::GetInfo(std::string* version, std::string* description, int32_t* pKey,
                                  int32_t* pPFrames, double* pQuality, int32_t* pCaps) {
    if (version)
        *version = m_encoder->version();
    if (description)
        *description = m_friendlyName;
    if (pKey)
        *pKey = kDefaultKeyFrameRate;
    if (pPFrames)
        *pPFrames = 0;
    if (pQuality)
        *pQuality = -1.0;
    if (pCaps)
        *pCaps = CompressionCaps_CanQuality | CompressionCaps_CanKeyFrame;
    return S_OK;
}

void RegisterMpeg4Compressors() {
    struct Entry {
        CLSID clsid;
        const char* name;
        TMpeg4Compressor::EncoderMaker maker;
    };
    const Entry entries[] = {
        {CLSID_AvMpeg4Compressor, kAvMpeg4CompressorName, CreateAvMpeg4Encoder},
        {CLSID_XvidCompressor, kXvidCompressorName, CreateXvidEncoder},
    };
    for (const Entry& e : entries) {
        FilterRegistration r;
        r.clsid = e.clsid;
        r.friendlyName = e.name;
        // This merit keeps automatic graph building from inserting the compressor; it has to be
        // chosen explicitly.
        r.merit = MERIT_DO_NOT_USE;
        r.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
                        {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};
        // Makes a temporary, unopened encoder just to ask for its fourcc.
        r.outputTypes = {{MEDIATYPE_Video, FourCCGuid(e.maker()->fourcc())}};
        r.categories = {CLSID_VideoCompressorCategory};
        // The entry is captured by value because the table is local and the factory outlives this
        // function.
        r.create = [e] {
            return ComPtr<IBaseFilter>(new TMpeg4Compressor(e.name, e.clsid, e.maker));
        };
        RegisterFilter(std::move(r));
    }
}

} // namespace ds
