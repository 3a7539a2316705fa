// The WAV writer: a transform filter in front of the file writer that passes the sound
// bytes through, stamps each sample with the byte range it takes in the file behind its
// header, and writes the RIFF WAVE header through the file writer's stream: when
// streaming starts, again after each twentieth of a second of sound (so a recording cut
// short declares what it holds), and with the final sizes when streaming stops. The format
// chunk is the input connection's format block as it stands (PCM, or an encoder's longer
// format).
//
// Threads: the connection calls and StartStreaming/StopStreaming on the thread that
// builds and runs the graph; Transform and Receive on the streaming thread.
#pragma once

#include "platform/ds/core/ds.h"

#include <cstdint>
#include <vector>

class TWaveDestOutputPin : public ds::TBCTransformOutputPin {
public:
    explicit TWaveDestOutputPin(ds::TBCTransformFilter* filter);
    ds::HRESULT CheckMediaType(const ds::AM_MEDIA_TYPE* pmt) override;
};

class Tsv_WaveDest : public ds::TBCTransformFilter {
public:
    static constexpr ds::CLSID CLSID_WaveDest{
        0xA220513C, 0x2CB8, 0x40FB, {0xAD, 0x3C, 0x21, 0x61, 0x87, 0x31, 0x87, 0x4C}};

    Tsv_WaveDest();

    // The RIFF header for a format block and a data size: "RIFF", size, "WAVE", "fmt ",
    // the block's length and bytes, "data", the data size.
    static std::vector<uint8_t> BuildHeader(const std::vector<uint8_t>& format, uint32_t dataBytes);

    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override;
    ds::HRESULT CheckTransform(const ds::AM_MEDIA_TYPE* mtIn,
                               const ds::AM_MEDIA_TYPE* mtOut) override;
    ds::HRESULT GetMediaType(int position, ds::AM_MEDIA_TYPE* pmt) override;
    ds::HRESULT DecideBufferSize(ds::IMemAllocator* pAllocator,
                                 ds::ALLOCATOR_PROPERTIES* pProps) override;
    ds::HRESULT CompleteConnect(ds::PIN_DIRECTION direction, ds::IPin* pReceivePin) override {
        return ds::S_OK;
    }
    ds::HRESULT StartStreaming() override;
    ds::HRESULT StopStreaming() override;
    ds::HRESULT Transform(ds::IMediaSample* pIn, ds::IMediaSample* pOut) override;
    ds::HRESULT Receive(ds::IMediaSample* pSample) override;

    // Sound bytes delivered since streaming started; written on the streaming thread,
    // read at StopStreaming once no streaming thread is left.
    uint32_t DataBytes = 0;
    uint32_t HeaderSize = 0;

private:
    // Writes the header with the sizes DataBytes gives at the start of the file.
    ds::HRESULT WriteHeader();

    // The header's rewrites while streaming, per second of sound: a file cut short by a kill
    // or a power loss declares its sound to within a twentieth of a second.
    static constexpr uint32_t kHeadersPerSecond = 20;

    std::vector<uint8_t> m_header; // made at StartStreaming: no allocation while streaming
    uint32_t m_headerStep = 0;     // sound bytes between two rewrites of the header
    uint32_t m_nextHeader = 0;     // DataBytes at which the header is written again
};
