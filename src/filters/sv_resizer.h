// The aspect resizer of the MPEG-4 recording branch: a transform filter that scales
// 24-bit RGB video down, by area averaging, to a size chosen at connection time from
// the input size and an aspect mode (the picture's own shape, 4:3 or 16:9), with fixed
// caps on the height.
//
// Threads: SetAspectMode and the connection calls (SetMediaType, GetMediaType,
// DecideBufferSize) run on the user-interface thread while the graph is stopped;
// Transform runs on the streaming thread on what the connection fixed, without a lock.
#pragma once

#include "filters/deinter.h"
#include "platform/ds/core/ds.h"
#include "settings/Codes.h"

#include <cstdint>
#include <vector>

class TSV_Resizer : public ds::TBCTransformFilter {
public:
    static constexpr ds::CLSID CLSID_Resizer{
        0xB543CC45, 0x1D4D, 0x4233, {0xA5, 0x8D, 0x7A, 0x41, 0x24, 0x87, 0x94, 0xFB}};

    TSV_Resizer();

    // Takes effect at the next input connection.
    void SetAspectMode(TAspectRatio mode);

    // The output size the size rules give for an input of w x h.
    static void OutputSizeFor(TAspectRatio mode, int32_t& w, int32_t& h);

    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override;
    ds::HRESULT CheckTransform(const ds::AM_MEDIA_TYPE* mtIn,
                               const ds::AM_MEDIA_TYPE* mtOut) override;
    ds::HRESULT SetMediaType(ds::PIN_DIRECTION direction, const ds::AM_MEDIA_TYPE* pmt) override;
    ds::HRESULT GetMediaType(int position, ds::AM_MEDIA_TYPE* pmt) override;
    ds::HRESULT DecideBufferSize(ds::IMemAllocator* pAllocator,
                                 ds::ALLOCATOR_PROPERTIES* pProps) override;
    ds::HRESULT Transform(ds::IMediaSample* pIn, ds::IMediaSample* pOut) override;

    // The scaling step on plain buffers (input laid out as InputFormat says); false
    // when the input is too short to hold a frame.
    bool Stretch(const uint8_t* in, int32_t inLength);

    bool SizeChanged = true;
    deinter::TBitmap WorkBitmap{320, 240};
    ds::BITMAPINFOHEADER FrameHeader{};
    bool ResizeEnabled = false;
    TAspectRatio AspectMode = arNatif;
    int32_t OutWidth = 320, OutHeight = 240;
    ds::VIDEOINFOHEADER InputFormat{};
    ds::VIDEOINFOHEADER OutputFormat{};

private:
    // One output pixel's share of the source pixels along one axis: sources
    // [first, first + count) with integer weights summing to the axis' total.
    struct Span {
        int32_t first = 0;
        int32_t count = 0;
        uint32_t weights[3] = {0, 0, 0};
        std::vector<uint32_t> more; // spans longer than three sources (strong reductions)
        uint32_t weight(int i) const { return i < 3 ? weights[i] : more[size_t(i - 3)]; }
    };
    static void BuildSpans(int32_t src, int32_t dst, std::vector<Span>& spans, uint32_t& total);
    void PlanScaling();

    std::vector<Span> m_xSpans, m_ySpans;
    uint32_t m_xTotal = 1, m_yTotal = 1;
    uint64_t m_reciprocal = 0; // 2^52 / (xTotal * yTotal), rounded up
    std::vector<uint32_t> m_rowAcc;
    bool m_halve = false; // exactly 2:1 both ways, the common DV case
    int32_t m_planIn[2] = {0, 0}, m_planOut[2] = {0, 0};
};
