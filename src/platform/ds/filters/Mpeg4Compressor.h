// The MPEG-4 part 2 video compressors of the video compressor category, one on
// libxvidcore and one on libavcodec's mpeg4, with the video compression interface the
// recording branches and the options panel use.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/Mpeg4Encoder.h"

#include <atomic>
#include <functional>

namespace ds {

// Capabilities reported by IAMVideoCompression::GetInfo.
constexpr int32_t CompressionCaps_CanQuality = 0x01;
constexpr int32_t CompressionCaps_CanKeyFrame = 0x04;
constexpr int32_t CompressionCaps_CanBFrame = 0x08;

class IAMVideoCompression : public virtual IUnknown {
public:
    // Pictures between key frames; 0 lets the compressor choose (its default).
    virtual HRESULT put_KeyFrameRate(int32_t keyFrameRate) = 0;
    virtual HRESULT get_KeyFrameRate(int32_t* pKeyFrameRate) = 0;
    virtual HRESULT put_PFramesPerKeyFrame(int32_t pFrames) = 0;
    virtual HRESULT get_PFramesPerKeyFrame(int32_t* pFrames) = 0;
    // 0 (smallest) to 1 (best); a negative value returns to the bit rate of its own.
    virtual HRESULT put_Quality(double quality) = 0;
    virtual HRESULT get_Quality(double* pQuality) = 0;
    virtual HRESULT put_WindowSize(uint64_t windowSize) = 0;
    virtual HRESULT get_WindowSize(uint64_t* pWindowSize) = 0;
    virtual HRESULT GetInfo(std::string* version, std::string* description,
                            int32_t* pDefaultKeyFrameRate, int32_t* pDefaultPFramesPerKey,
                            double* pDefaultQuality, int32_t* pCapabilities) = 0;
    virtual HRESULT OverrideKeyFrame(int32_t frameNumber) = 0;
    virtual HRESULT OverrideFrameSize(int32_t frameNumber, int32_t size) = 0;
};

// Dialogs of a compressor (VfwCompressDialog_*).
constexpr int32_t VfwCompressDialog_Config = 0x01;
constexpr int32_t VfwCompressDialog_About = 0x02;
constexpr int32_t VfwCompressDialog_QueryConfig = 0x04;
constexpr int32_t VfwCompressDialog_QueryAbout = 0x08;

class IAMVfwCompressDialogs : public virtual IUnknown {
public:
    // With a Query value: S_OK when the dialog exists. Otherwise shows it, modal.
    virtual HRESULT ShowDialog(int32_t dialog, void* owner) = 0;
    virtual HRESULT GetState(std::vector<uint8_t>* state) = 0;
    virtual HRESULT SetState(const std::vector<uint8_t>& state) = 0;
    virtual HRESULT SendDriverMessage(int32_t msg, intptr_t p1, intptr_t p2) = 0;
};

// {6E1D5C30-2A8B-4F77-9C41-3B0A8E5D7F10}, {6E1D5C31-2A8B-4F77-9C41-3B0A8E5D7F10}
constexpr CLSID CLSID_XvidCompressor{
    0x6E1D5C30, 0x2A8B, 0x4F77, {0x9C, 0x41, 0x3B, 0x0A, 0x8E, 0x5D, 0x7F, 0x10}};
constexpr CLSID CLSID_AvMpeg4Compressor{
    0x6E1D5C31, 0x2A8B, 0x4F77, {0x9C, 0x41, 0x3B, 0x0A, 0x8E, 0x5D, 0x7F, 0x10}};

// The friendly names say what serves them; the options panel finds them by "xvid"
// and "divx".
constexpr const char* kXvidCompressorName = "Xvid MPEG-4 Codec (libxvidcore)";
constexpr const char* kAvMpeg4CompressorName = "DivX compatible MPEG-4 (libavcodec mpeg4)";

// RGB24 or RGB32 pictures in, one compressed picture out for each, key frames marked as
// sync points.
class TMpeg4Compressor final : public TBCTransformFilter,
                               public IAMVideoCompression,
                               public IAMVfwCompressDialogs {
public:
    using EncoderMaker = std::function<std::unique_ptr<TMpeg4Encoder>()>;
    TMpeg4Compressor(const std::string& name, const CLSID& clsid, EncoderMaker maker);

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    // IAMVideoCompression
    HRESULT put_KeyFrameRate(int32_t keyFrameRate) override;
    HRESULT get_KeyFrameRate(int32_t* pKeyFrameRate) override;
    HRESULT put_PFramesPerKeyFrame(int32_t pFrames) override { return E_NOTIMPL; }
    HRESULT get_PFramesPerKeyFrame(int32_t* pFrames) override { return E_NOTIMPL; }
    HRESULT put_Quality(double quality) override;
    HRESULT get_Quality(double* pQuality) override;
    HRESULT put_WindowSize(uint64_t windowSize) override { return E_NOTIMPL; }
    HRESULT get_WindowSize(uint64_t* pWindowSize) override { return E_NOTIMPL; }
    HRESULT GetInfo(std::string* version, std::string* description, int32_t* pDefaultKeyFrameRate,
                    int32_t* pDefaultPFramesPerKey, double* pDefaultQuality,
                    int32_t* pCapabilities) override;
    HRESULT OverrideKeyFrame(int32_t frameNumber) override { return E_NOTIMPL; }
    HRESULT OverrideFrameSize(int32_t frameNumber, int32_t size) override { return E_NOTIMPL; }

    // IAMVfwCompressDialogs: this compressor has neither dialog; its settings are those
    // of the compression interface.
    HRESULT ShowDialog(int32_t dialog, void* owner) override { return E_NOTIMPL; }
    HRESULT GetState(std::vector<uint8_t>* state) override { return E_NOTIMPL; }
    HRESULT SetState(const std::vector<uint8_t>& state) override { return E_NOTIMPL; }
    HRESULT SendDriverMessage(int32_t msg, intptr_t p1, intptr_t p2) override { return E_NOTIMPL; }

private:
    TMpeg4Settings SettingsFor(const AM_MEDIA_TYPE& in) const;

    std::string m_friendlyName;
    std::unique_ptr<TMpeg4Encoder> m_encoder;
    uint32_t m_fourcc;
    std::atomic<int32_t> m_keyFrameRate{0};
    std::atomic<double> m_quality{-1.0};
};

void RegisterMpeg4Compressors();

} // namespace ds
