// Frame path: read the input into the work bitmap (flipped when asked), deinterlace or
// mirror it, draw the text, write it out, then run the snapshot step. Everything the
// streaming thread uses is sized at StartStreaming; the text is drawn with Qt into a
// layer that is redrawn only when a line, the font or the placement changes, and
// blended over the frame otherwise.
#include "filters/sv_superposer.h"

#include "platform/rtl/DateTime.h"
#include "settings/Preferences.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

using namespace ds;

namespace {

// The four settings the filter follows itself, read at each frame so that a change, by
// whoever makes it, shows on the next one. Before the settings exist (the benchmarks
// drive the filter without them) their catalogue defaults apply.
bool overlayActive() {
    return pActiverSuperposition ? pActiverSuperposition->Value.load(std::memory_order_relaxed)
                                 : true;
}
bool deinterlacerOn() {
    return pDeinterlacerOn && pDeinterlacerOn->Value.load(std::memory_order_relaxed);
}
// An edited settings file may hold any number: the outline is kept to what is drawn.
int32_t borderSize() {
    const int32_t b = pBorderSize ? pBorderSize->Value.load(std::memory_order_relaxed) : 2;
    return std::clamp(b, 0, Tsv_Superposer::MaxBorderSize);
}
std::shared_ptr<const std::string> noDatecode() {
    static const auto defaut = std::make_shared<const std::string>("N/A");
    return pNoDatecode ? pNoDatecode->Value.snapshot() : defaut;
}

} // namespace

struct Tsv_Superposer::Shared {
    std::string DateFormat = "ddddd";
    std::string TimeFormat = "hh:nn:ss";
    std::string FontFace = "Arial";
    bool Bold = true, Italic = false, Underline = false, StrikeOut = false;
    uint32_t FontVersion = 0; // changes with the face or a style only
};

// ---------------------------------------------------------------- text drawing

// Draws the two outlined lines into a premultiplied layer the size of the frame and
// blends the layer's used area over the work bitmap. Each character is drawn by Qt once
// per font, into two coverage masks (the body, and the outline: the body drawn at every
// offset of the border square); a line is then composed from the masks, outlines first,
// with the character advances of the font. So once the characters of the lines have
// been seen, new text costs no drawing by Qt and no allocation.
class Tsv_Superposer::TextPainter {
public:
    struct Request {
        const Shared* font;
        int cellHeight;
        int x0, y;
        uint8_t anchor;
        uint32_t color; // 0x00BBGGRR
        int border;
        const std::string* lines[2];
    };

    explicit TextPainter(double ppi) : m_ppi(ppi) {}
    double ppi() const { return m_ppi; }

    // Sizes the layer and draws the characters the lines are most often made of (state
    // thread, before streaming).
    void prepare(int w, int h, const Shared& font, int cellHeight, int border) {
        if (m_layer.width() != w || m_layer.height() != h) {
            m_layer = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
            m_layer.fill(0);
            m_dirty = QRect();
        } else {
            clearDirty();
        }
        m_haveKey = false;
        useFont(font, cellHeight, border);
        for (char32_t c = 0x20; c < 0x7F; ++c)
            glyph(c);
    }

    // Composes the lines when anything about them changed, then blends. boxes get the
    // placement of each line (Drawn false when the anchor draws nothing).
    void draw(const Request& r, deinter::TBitmap& target, TLineBox boxes[2]) {
        if (!sameAsLast(r)) {
            useFont(*r.font, r.cellHeight, r.border);
            compose(r);
            remember(r);
        }
        boxes[0] = m_boxes[0];
        boxes[1] = m_boxes[1];
        blend(target);
    }

private:
    struct Glyph {
        bool ready = false;
        int advance = 0;
        int w = 0, h = 0; // mask size; the pen sits at (pad, pad) from its top left
        std::vector<uint8_t> body, outline;
    };

    bool sameAsLast(const Request& r) const {
        return m_haveKey && r.font->FontVersion == m_keyFont && r.cellHeight == m_keyCell &&
               r.x0 == m_x0 && r.y == m_y && r.anchor == m_anchor && r.color == m_color &&
               r.border == m_keyBorder && *r.lines[0] == m_lines[0] && *r.lines[1] == m_lines[1];
    }
    void remember(const Request& r) {
        m_haveKey = true;
        m_keyFont = r.font->FontVersion;
        m_keyCell = r.cellHeight;
        m_keyBorder = r.border;
        m_x0 = r.x0;
        m_y = r.y;
        m_anchor = r.anchor;
        m_color = r.color;
        m_lines[0].assign(*r.lines[0]);
        m_lines[1].assign(*r.lines[1]);
    }

    // A new font, size or border empties the character cache.
    void useFont(const Shared& f, int cellHeight, int border) {
        if (m_fontReady && m_fontVersion == f.FontVersion && m_cell == cellHeight &&
            m_border == border)
            return;
        m_font = QFont(QString::fromStdString(f.FontFace));
        m_font.setBold(f.Bold);
        m_font.setItalic(f.Italic);
        m_font.setUnderline(f.Underline);
        m_font.setStrikeOut(f.StrikeOut);
        m_font.setStyleStrategy(QFont::PreferAntialias);
        // The cell height (ascent plus descent) is what the layout counts in; pick the
        // pixel size whose cell comes closest to it.
        m_font.setPixelSize(100);
        const double ratio = std::max(1, QFontMetrics(m_font).height()) / 100.0;
        const int guess = std::max(1, int(std::lround(cellHeight / ratio)));
        int best = guess, bestErr = INT32_MAX;
        for (int px = std::max(1, guess - 2); px <= guess + 2; ++px) {
            m_font.setPixelSize(px);
            const int err = std::abs(QFontMetrics(m_font).height() - cellHeight);
            if (err < bestErr) {
                bestErr = err;
                best = px;
            }
        }
        m_font.setPixelSize(best);
        m_ascent = QFontMetrics(m_font).ascent();
        m_fontReady = true;
        m_fontVersion = f.FontVersion;
        m_cell = cellHeight;
        m_border = border;
        // Room around the pen for the outline and for ink past the advance (italics).
        m_pad = border + std::max(2, cellHeight / 3);
        for (Glyph& g : m_latin)
            g.ready = false;
        m_others.clear();
        m_haveKey = false;
    }

    const Glyph& glyph(char32_t c) {
        Glyph& g = c < 256 ? m_latin[c] : m_others[c];
        if (g.ready)
            return g;
        const QString text = QString::fromUcs4(&c, 1);
        const QFontMetrics fm(m_font);
        g.advance = fm.horizontalAdvance(text);
        g.w = g.advance + 2 * m_pad + m_cell / 2;
        g.h = m_cell + 2 * m_pad;
        const int b = m_border;
        auto coverage = [&](bool outline, std::vector<uint8_t>& mask) {
            QImage img(g.w, g.h, QImage::Format_ARGB32_Premultiplied);
            img.fill(0);
            {
                QPainter p(&img);
                p.setFont(m_font);
                p.setPen(Qt::white);
                if (outline) {
                    for (int dy = -b; dy <= b; ++dy)
                        for (int dx = -b; dx <= b; ++dx)
                            p.drawText(m_pad + dx, m_pad + m_ascent + dy, text);
                } else {
                    p.drawText(m_pad, m_pad + m_ascent, text);
                }
            }
            mask.resize(size_t(g.w) * g.h);
            for (int y = 0; y < g.h; ++y) {
                const uint32_t* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
                for (int x = 0; x < g.w; ++x)
                    mask[size_t(y) * g.w + x] = uint8_t(row[x] >> 24);
            }
        };
        coverage(false, g.body);
        if (b > 0)
            coverage(true, g.outline);
        else
            g.outline.clear();
        g.ready = true;
        return g;
    }

    // The characters of a UTF-8 line, in a fixed buffer; a broken sequence reads as
    // U+FFFD.
    int decode(const std::string& s, char32_t* out, int max) const {
        int n = 0;
        for (size_t i = 0; i < s.size() && n < max;) {
            const uint8_t c = uint8_t(s[i]);
            int len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
            char32_t v = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
            bool ok = len > 0 && i + size_t(len) <= s.size();
            for (int k = 1; ok && k < len; ++k) {
                const uint8_t cc = uint8_t(s[i + size_t(k)]);
                ok = (cc & 0xC0) == 0x80;
                v = v << 6 | (cc & 0x3F);
            }
            out[n++] = ok ? v : 0xFFFD;
            i += ok ? size_t(len) : 1;
        }
        return n;
    }

    void clearDirty() {
        if (m_dirty.isEmpty())
            return;
        for (int y = m_dirty.top(); y <= m_dirty.bottom(); ++y)
            std::memset(m_layer.scanLine(y) + m_dirty.left() * 4, 0, size_t(m_dirty.width()) * 4);
        m_dirty = QRect();
    }

    // Source-over of one mask at (x, y) in a colour (premultiplied by the mask).
    void over(const std::vector<uint8_t>& mask, int mw, int mh, int x, int y, uint32_t bgr) {
        const QRect area = QRect(x, y, mw, mh).intersected(m_layer.rect());
        if (area.isEmpty())
            return;
        m_dirty = m_dirty.united(area);
        const uint32_t cb = (bgr >> 16) & 0xFF, cg = (bgr >> 8) & 0xFF, cr = bgr & 0xFF;
        for (int yy = area.top(); yy <= area.bottom(); ++yy) {
            uint32_t* d = reinterpret_cast<uint32_t*>(m_layer.scanLine(yy)) + area.left();
            const uint8_t* m = mask.data() + size_t(yy - y) * mw + (area.left() - x);
            for (int xx = 0; xx < area.width(); ++xx, ++d, ++m) {
                const uint32_t a = *m;
                if (a == 0)
                    continue;
                const uint32_t inv = 255 - a, px = *d;
                auto mix = [&](uint32_t src, int shift) {
                    return (src * a + ((px >> shift) & 0xFF) * inv + 127) / 255;
                };
                const uint32_t alpha = a + (((px >> 24) & 0xFF) * inv + 127) / 255;
                *d = alpha << 24 | mix(cr, 16) << 16 | mix(cg, 8) << 8 | mix(cb, 0);
            }
        }
    }

    void compose(const Request& r) {
        clearDirty();
        const int h = r.cellHeight;
        for (int i = 0; i < 2; ++i) {
            char32_t chars[256];
            const int n = decode(*r.lines[i], chars, 256);
            int width = 0;
            for (int k = 0; k < n; ++k)
                width += glyph(chars[k]).advance;
            int left;
            switch (r.anchor) {
            case 0:
                left = r.x0;
                break;
            case 1:
                left = r.x0 - width / 2;
                break;
            case 2:
                left = r.x0 - width;
                break;
            default:
                m_boxes[i] = {};
                continue;
            }
            const int top = i == 0 ? r.y - h : r.y;
            m_boxes[i] = {left, top, width, h, true};
            // As the text would be drawn whole: the outline of the line, then its body.
            if (r.border > 0) {
                int pen = left;
                for (int k = 0; k < n; ++k) {
                    const Glyph& g = glyph(chars[k]);
                    over(g.outline, g.w, g.h, pen - m_pad, top - m_pad, 0);
                    pen += g.advance;
                }
            }
            int pen = left;
            for (int k = 0; k < n; ++k) {
                const Glyph& g = glyph(chars[k]);
                over(g.body, g.w, g.h, pen - m_pad, top - m_pad, r.color);
                pen += g.advance;
            }
        }
    }

    // Source-over of the premultiplied layer onto the 24-bit picture.
    void blend(deinter::TBitmap& target) const {
        if (m_dirty.isEmpty())
            return;
        const QRect area = m_dirty.intersected(QRect(0, 0, target.Width(), target.Height()));
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const uint32_t* s =
                reinterpret_cast<const uint32_t*>(m_layer.constScanLine(y)) + area.left();
            uint8_t* d = target.Row(y) + size_t(area.left()) * 3;
            for (int x = 0; x < area.width(); ++x, ++s, d += 3) {
                const uint32_t px = *s;
                const uint32_t a = px >> 24;
                if (a == 0)
                    continue;
                const uint32_t inv = 255 - a;
                d[0] = uint8_t((px & 0xFF) + (d[0] * inv + 127) / 255);
                d[1] = uint8_t(((px >> 8) & 0xFF) + (d[1] * inv + 127) / 255);
                d[2] = uint8_t(((px >> 16) & 0xFF) + (d[2] * inv + 127) / 255);
            }
        }
    }

    double m_ppi;
    QImage m_layer;
    QRect m_dirty;
    QFont m_font;
    bool m_fontReady = false;
    uint32_t m_fontVersion = 0;
    int m_cell = 0, m_border = 0, m_ascent = 0, m_pad = 0;
    std::array<Glyph, 256> m_latin;
    std::unordered_map<char32_t, Glyph> m_others;

    bool m_haveKey = false;
    uint32_t m_keyFont = 0;
    int m_keyCell = 0, m_keyBorder = 0, m_x0 = 0, m_y = 0;
    uint8_t m_anchor = 0;
    uint32_t m_color = 0;
    std::string m_lines[2];
    TLineBox m_boxes[2];
};

// ---------------------------------------------------------------- filter

namespace {

double screenPpi() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = QGuiApplication::primaryScreen())
            return s->logicalDotsPerInchY();
    return 96.0;
}

constexpr REFERENCE_TIME DefaultFrameDuration = 400000;

double frameRateOf(const AM_MEDIA_TYPE& mt) {
    const VIDEOINFOHEADER* vih = mt.VideoInfo();
    REFERENCE_TIME d = vih ? vih->AvgTimePerFrame : 0;
    if (d < 1000)
        d = DefaultFrameDuration;
    return double(UNITS) / double(d);
}

} // namespace

Tsv_Superposer::Tsv_Superposer(Tsv_SceneDetect* sceneDetect)
    : TBCTransformFilter("Edrin Vorsand sv_Superposer", CLSID_Superposer),
      m_shared(std::make_unique<Shared>()), m_streaming(std::make_unique<Shared>()),
      m_painter(std::make_unique<TextPainter>(screenPpi())) {
    SceneDetect = sceneDetect;
    DateLine.reserve(64);
    TimeLine.reserve(64);
}

Tsv_Superposer::~Tsv_Superposer() = default;

void Tsv_Superposer::SetDisplaySeconds(int32_t seconds) {
    const int32_t frames = int32_t(std::nearbyint(seconds * m_frameRate.load()));
    DisplayFrames = frames;
    DisplayCountdown = frames - 1;
}

void Tsv_Superposer::SetFrameRate(double fps) {
    if (fps > 0)
        m_frameRate = fps;
}

void Tsv_Superposer::SetPosition(int32_t x, int32_t y, uint8_t anchor) {
    PosX = std::clamp(x, 0, 1000);
    PosY = std::clamp(y, 0, 1000);
    Anchor = anchor;
}

// Setters of the strings and the font change them under the lock and bump the version
// the streaming thread watches; a font change also marks the font as new.
template <class F>
void Tsv_Superposer::UpdateShared(bool font, F change) {
    std::lock_guard<std::mutex> g(m_sharedLock);
    change(*m_shared);
    const uint32_t v = m_sharedVersion.fetch_add(1) + 1;
    if (font)
        m_shared->FontVersion = v;
}

void Tsv_Superposer::SetFormats(const std::string& dateFormat, const std::string& timeFormat) {
    UpdateShared(false, [&](Shared& s) {
        s.DateFormat = dateFormat;
        s.TimeFormat = timeFormat;
    });
}
void Tsv_Superposer::SetFontName(const std::string& face) {
    UpdateShared(true, [&](Shared& s) { s.FontFace = face; });
}
void Tsv_Superposer::SetBold(bool v) {
    UpdateShared(true, [&](Shared& s) { s.Bold = v; });
}
void Tsv_Superposer::SetItalic(bool v) {
    UpdateShared(true, [&](Shared& s) { s.Italic = v; });
}
void Tsv_Superposer::SetUnderline(bool v) {
    UpdateShared(true, [&](Shared& s) { s.Underline = v; });
}
void Tsv_Superposer::SetStrikeOut(bool v) {
    UpdateShared(true, [&](Shared& s) { s.StrikeOut = v; });
}

void Tsv_Superposer::SetGrabInterval(uint32_t interval) {
    SnapshotInterval = int64_t(interval);
    NextSnapshotTime = 0;
    IntervalTimerOn = true;
}

// The streaming thread takes the setters' strings and font only when they changed, and
// never waits for the user-interface thread: if it holds the lock, the next frame will.
void Tsv_Superposer::PickUpShared() {
    if (m_sharedVersion.load(std::memory_order_acquire) == m_seenVersion)
        return;
    std::unique_lock<std::mutex> lock(m_sharedLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    *m_streaming = *m_shared;
    m_seenVersion = m_sharedVersion.load(std::memory_order_relaxed);
    m_formattedKey = INT64_MIN;
}

HRESULT Tsv_Superposer::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    if (mtIn && mtIn->majortype == MEDIATYPE_Video && mtIn->subtype == MEDIASUBTYPE_RGB24)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT Tsv_Superposer::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    if (mtIn && mtOut && mtIn->majortype == mtOut->majortype && mtIn->subtype == mtOut->subtype)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT Tsv_Superposer::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    *pmt = Input()->CurrentMediaType();
    pmt->majortype = MEDIATYPE_Video;
    pmt->subtype = MEDIASUBTYPE_RGB24;
    if (VIDEOINFOHEADER* vih = pmt->VideoInfo()) {
        BITMAPINFOHEADER& bih = vih->bmiHeader;
        bih.biSizeImage = uint32_t(DibStride(bih.biWidth, 24)) * uint32_t(std::abs(bih.biHeight));
        pmt->lSampleSize = bih.biSizeImage;
    }
    return S_OK;
}

HRESULT Tsv_Superposer::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) {
    if (!pAllocator || !pProps)
        return E_POINTER;
    ALLOCATOR_PROPERTIES in;
    if (IMemAllocator* inAlloc = Input()->Allocator()) {
        const HRESULT hr = inAlloc->GetProperties(&in);
        if (FAILED(hr))
            return hr;
    } else {
        in = *pProps;
    }
    ALLOCATOR_PROPERTIES want = *pProps;
    want.cBuffers = std::max(in.cBuffers, 1);
    want.cbBuffer = std::max(in.cbBuffer, 1);
    if (want.cbAlign <= 0)
        want.cbAlign = 1;
    ALLOCATOR_PROPERTIES got;
    const HRESULT hr = pAllocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    if (got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer || got.cbAlign < want.cbAlign)
        return E_FAIL;
    return S_OK;
}

HRESULT Tsv_Superposer::SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* pmt) {
    if (direction == PINDIR_INPUT && pmt)
        m_frameRate = frameRateOf(*pmt);
    return S_OK;
}

HRESULT Tsv_Superposer::StartStreaming() {
    const HRESULT hr = PrepareStreaming(Input()->CurrentMediaType());
    if (FAILED(hr))
        return hr;
    return TBCTransformFilter::StartStreaming();
}

HRESULT Tsv_Superposer::PrepareStreaming(const AM_MEDIA_TYPE& input) {
    if (TimedDisplay)
        DisplayCountdown = DisplayFrames - 1;
    // Streaming on the sizes of an earlier connection would read past the frames of
    // this one: without a usable 24-bit format the run does not start.
    const VIDEOINFOHEADER* vih = input.VideoInfo();
    m_prepared = false;
    if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 ||
        (vih->bmiHeader.biBitCount != 24 && vih->bmiHeader.biBitCount != 0))
        return VFW_E_INVALIDMEDIATYPE;
    InputFormat = *vih;
    FrameWidth = vih->bmiHeader.biWidth;
    FrameHeight = std::abs(vih->bmiHeader.biHeight);
    m_stride = DibStride(FrameWidth, 24);
    m_imageSize = m_stride * FrameHeight;
    // Free slots are sized now so that a snapshot never allocates on the streaming
    // thread; a slot still waiting for the main window is left alone.
    for (int k = 0; k < SnapshotSlots; ++k)
        if (!SnapshotFull[k].load(std::memory_order_acquire))
            SnapshotBitmaps[k].SetSize(FrameWidth, FrameHeight);
    NextSnapshotTime = 0;
    FrameHeader = vih->bmiHeader;
    FrameHeader.biBitCount = 24;
    PickUpShared();
    m_painter->prepare(FrameWidth, FrameHeight, *m_streaming, CellHeight(), borderSize());
    m_noDatecode = noDatecode();
    m_formattedKey = INT64_MIN;
    m_prepared = true;
    return S_OK;
}

HRESULT Tsv_Superposer::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = pIn->GetTime(&start, &stop);
    const bool hasStart = SUCCEEDED(hr);
    if (hr == S_OK)
        pOut->SetTime(&start, &stop);
    else if (hr == VFW_S_NO_STOP_TIME)
        pOut->SetTime(&start, nullptr);
    int64_t mStart = 0, mStop = 0;
    if (SUCCEEDED(pIn->GetMediaTime(&mStart, &mStop)))
        pOut->SetMediaTime(&mStart, &mStop);
    pOut->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
    pOut->SetPreroll(pIn->IsPreroll() == S_OK);
    pOut->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);

    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    if (FAILED(pIn->GetPointer(&in)) || FAILED(pOut->GetPointer(&out)) || !in || !out)
        return S_FALSE;
    hr = ProcessFrame(in, pIn->GetActualDataLength(), out, pOut->GetSize(), hasStart, start);
    if (hr == S_OK)
        pOut->SetActualDataLength(m_imageSize);
    return hr;
}

HRESULT Tsv_Superposer::Receive(IMediaSample* pIn) {
    const FrameSettings f = ReadFrameSettings();
    // A sample that carries a new format, or is longer than a frame, is written anew
    // so that downstream sees exactly what a copy would give it.
    const AM_MEDIA_TYPE* type = nullptr;
    if (f.ChangesPicture() || !Output()->IsConnected() ||
        pIn->GetActualDataLength() != m_imageSize || pIn->GetMediaType(&type) == S_OK)
        return TBCTransformFilter::Receive(pIn);
    uint8_t* in = nullptr;
    if (FAILED(pIn->GetPointer(&in)) || !in)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const bool hasStart = SUCCEEDED(pIn->GetTime(&start, &stop));
    if (DoFrame(f, in, pIn->GetActualDataLength(), nullptr, 0, hasStart, start) != S_OK)
        return S_OK;
    return DeliverUnchanged(pIn);
}

void Tsv_Superposer::ReadInto(const uint8_t* in, bool flipped, deinter::TBitmap& bitmap,
                              CopyBytes copy) {
    uint8_t* dst = bitmap.Bits();
    if (!flipped) {
        copy(dst, in, size_t(m_imageSize));
        return;
    }
    for (int r = 0; r < FrameHeight; ++r)
        copy(dst + size_t(FrameHeight - 1 - r) * m_stride, in + size_t(r) * m_stride,
             size_t(m_stride));
}

int32_t Tsv_Superposer::LookupRing(Tsv_SceneDetect* sd, bool hasStart, int64_t start) {
    // The frame drawn here left the DV source before the newest frame the detector has
    // parsed: walk back from the newest to the first that is not later than it. A frame
    // without a start time takes the newest entry.
    int32_t idx = sd->RingWriteIndex.load(std::memory_order_acquire);
    if (!hasStart) {
        sd->RingReadIndex.store(idx, std::memory_order_release);
        return idx;
    }
    for (int n = 0; n < Tsv_SceneDetect::RingSize; ++n) {
        if (sd->FrameHeadersRing[idx].SampleStart <= start) {
            sd->RingReadIndex.store(idx, std::memory_order_release);
            return idx;
        }
        idx = idx == 0 ? Tsv_SceneDetect::RingSize - 1 : idx - 1;
    }
    // None qualifies: the oldest, right after the newest.
    idx = sd->RingWriteIndex.load(std::memory_order_acquire) + 1;
    if (idx >= Tsv_SceneDetect::RingSize)
        idx = 0;
    sd->RingReadIndex.store(idx, std::memory_order_release);
    return idx;
}

// The font's cell height: following the frame width (28 pixels at 720), or the fixed
// size in points on the screen's resolution.
int Tsv_Superposer::CellHeight() const {
    if (AutoFontSize)
        return std::max(16, FrameWidth * 28 / 720);
    return std::max(1, int(std::lround(-FontSize.load() * m_painter->ppi() / 72.0)));
}

bool Tsv_Superposer::TimedDisplayAllows() {
    if (!TimedDisplay)
        return true;
    int32_t countdown = DisplayCountdown.load();
    if (countdown > 0)
        --countdown;
    bool restart = false;
    const uint8_t trigger = Trigger;
    // Compared in whole milliseconds: a jump of exactly two seconds between two dates
    // near 40000 days must not count because of their rounding.
    if (trigger == 2 && RingDate > 0)
        restart = std::llround((RingDate - PrevRingDate) * double(rtl::MSecsPerDay)) > 2000 ||
                  RingDate < PrevRingDate;
    if (trigger == 1 && DisplayDate > 0) {
        uint16_t y1, m1, d1, y2, m2, d2;
        rtl::DecodeDate(DisplayDate, y1, m1, d1);
        rtl::DecodeDate(LastDisplayDate, y2, m2, d2);
        restart = d1 != d2 || std::fabs(DisplayDate - LastDisplayDate) > 1;
    }
    if (restart)
        countdown = DisplayFrames - 1;
    DisplayCountdown = countdown;
    return countdown > 0;
}

namespace {

bool needsMilliseconds(const std::string& fmt) {
    return fmt.find_first_of("zZ") != std::string::npos;
}

// A key that changes exactly when the formatted text may change: the value in
// seconds, or in milliseconds for a format that shows them.
int64_t formatKey(rtl::TDateTime v, bool millis) {
    const int64_t ms = std::llround(v * double(rtl::MSecsPerDay));
    if (millis)
        return ms;
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

} // namespace

void Tsv_Superposer::ComposeLines(Tsv_SceneDetect* sd, int32_t ringIndex) {
    const uint8_t mode = TextMode;
    const Shared& s = *m_streaming;
    const bool millis = needsMilliseconds(s.DateFormat) || needsMilliseconds(s.TimeFormat);
    switch (mode) {
    case 0:
    case 1: {
        const bool undated = mode == 1 && DisplayDate == 0;
        const rtl::TDateTime v = mode == 1 ? DisplayDate + DateOffset.load() : DisplayDate;
        const int64_t key = undated ? INT64_MIN + 1 : formatKey(v, millis);
        // The setting's text is replaced whole by each assignment, so a new text is a
        // new snapshot.
        std::shared_ptr<const std::string> sansDate;
        if (undated)
            sansDate = noDatecode();
        if (key == m_formattedKey && mode == m_formattedMode &&
            (!undated || sansDate == m_noDatecode))
            return;
        m_formattedKey = key;
        m_formattedMode = mode;
        if (undated) {
            m_noDatecode = std::move(sansDate);
            DateLine.clear();
            TimeLine.assign(*m_noDatecode);
        } else {
            DateLine.assign(rtl::FormatDateTime(s.DateFormat, v));
            TimeLine.assign(rtl::FormatDateTime(s.TimeFormat, v));
        }
        break;
    }
    case 2: {
        if (!sd || ringIndex < 0)
            return;
        const dvcodes::TDVTimecode tc = sd->FrameInfoRing[ringIndex].Timecode;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d:%.2d:%.2d:%.2d", tc.Hours, tc.Minutes, tc.Seconds,
                      tc.Frames);
        DateLine.clear();
        TimeLine.assign(buf);
        m_formattedMode = mode;
        m_formattedKey = INT64_MIN;
        break;
    }
    default:
        break;
    }
}

Tsv_Superposer::FrameSettings Tsv_Superposer::ReadFrameSettings() const {
    FrameSettings f;
    f.Overlaid = overlayActive();
    if (!f.Overlaid) {
        f.Flipped = SourceFlipped;
        return f;
    }
    f.Flipped = FlipVertical != SourceFlipped;
    f.Deinterlace = deinterlacerOn();
    f.Mirror = Mirror;
    f.Text = TextEnabled;
    return f;
}

HRESULT Tsv_Superposer::ProcessFrame(const uint8_t* in, int32_t inLength, uint8_t* out,
                                     int32_t outSize, bool hasStart, int64_t start) {
    if (!out)
        return E_POINTER;
    return DoFrame(ReadFrameSettings(), in, inLength, out, outSize, hasStart, start);
}

HRESULT Tsv_Superposer::DoFrame(const FrameSettings& f, const uint8_t* in, int32_t inLength,
                                uint8_t* out, int32_t outSize, bool hasStart, int64_t start) {
    // A frame shorter than the connected format, or an output buffer that cannot hold
    // it, is dropped rather than read or written past its end.
    if (!m_prepared || inLength < m_imageSize || (out && outSize < m_imageSize))
        return S_FALSE;
    PickUpShared();

    Tsv_SceneDetect* sd = SceneDetect.load(std::memory_order_acquire);
    // The DV header restorer copies the blocks of the entry matched here, so the match
    // is made on every frame, whatever is drawn.
    const int32_t ringIndex = sd ? LookupRing(sd, hasStart, start) : -1;

    // The work bitmap is used only when the picture changes in the overlay's steps. It is
    // the output sample's buffer, which the input is read into once and everything is
    // drawn on; the input, which a tee may share with a recording branch, is only read.
    const bool work = f.Overlaid && f.ChangesPicture();
    if (work && (!out || !WorkBitmap.Wrap(out, size_t(outSize), FrameWidth, FrameHeight)))
        return S_FALSE;
    if (!work) {
        if (f.Overlaid)
            FrameHeader.biHeight = InputFormat.bmiHeader.biHeight;
        if (out && f.Flipped) {
            for (int i = 0; i < FrameHeight; ++i)
                std::memcpy(out + size_t(i) * m_stride, in + size_t(FrameHeight - 1 - i) * m_stride,
                            size_t(m_stride));
        } else if (out) {
            std::memcpy(out, in, size_t(m_imageSize));
        }
    } else {
        const int32_t inputHeight = InputFormat.bmiHeader.biHeight;
        FrameHeader.biHeight = f.Flipped ? -inputHeight : inputHeight;
        ReadInto(in, f.Flipped, WorkBitmap,
                 [](void* d, const void* s, size_t n) { std::memcpy(d, s, n); });

        // Both work in place: the deinterlacer only writes odd rows and reads them
        // before, so no second bitmap and no copy back are needed.
        if (f.Deinterlace)
            deinter::Deinterlace(WorkBitmap, WorkBitmap);
        if (f.Mirror)
            deinter::Mirror24(WorkBitmap);
    }

    if (f.Overlaid) {
        const uint8_t mode = TextMode;
        LastDisplayDate = DisplayDate;
        if (mode == 0)
            DisplayDate = rtl::Now();
        if (sd) {
            PrevRingDate = RingDate;
            RingDate = sd->FrameInfoRing[ringIndex].RecDateTime;
            if (mode == 1)
                DisplayDate = RingDate;
        }

        m_dateBox = m_timeBox = {};
        if (f.Text && TimedDisplayAllows()) {
            ComposeLines(sd, ringIndex);
            const int w = WorkBitmap.Width(), h = WorkBitmap.Height();
            TextPainter::Request r{m_streaming.get(),
                                   CellHeight(),
                                   int(int64_t(w) * PosX / 1000),
                                   int(int64_t(h) * PosY / 1000),
                                   Anchor,
                                   TextColor,
                                   borderSize(),
                                   {&DateLine, &TimeLine}};
            TLineBox boxes[2];
            m_painter->draw(r, WorkBitmap, boxes);
            m_dateBox = boxes[0];
            m_timeBox = boxes[1];
        }
    }
    SnapshotStep(in, hasStart, start, work ? &WorkBitmap : nullptr);
    return S_OK;
}

// ---------------------------------------------------------------- snapshots

int32_t Tsv_Superposer::AdvanceSlot() {
    int32_t k = SnapshotSlot.load(std::memory_order_relaxed) + 1;
    if (k >= SnapshotSlots)
        k = 0;
    SnapshotSlot.store(k, std::memory_order_relaxed);
    return k;
}

void Tsv_Superposer::SnapshotStep(const uint8_t* in, bool hasStart, int64_t start,
                                  const deinter::TBitmap* worked) {
    // Frames without a start time cannot be placed on the interval's time line.
    if (IntervalTimerOn && hasStart) {
        const int64_t t = start / 1000;
        const int64_t next = NextSnapshotTime;
        if (next > t) {
            const int32_t s = int32_t((next - t) / 10000);
            if (s != LastCountdown)
                win::PostMessage(win::MainWindowHandle(), WM_DECOMPTE, win::WPARAM(s), 0);
            LastCountdown = s;
        } else {
            const int64_t interval = SnapshotInterval;
            int64_t due = next + interval;
            if (due <= t)
                due = t + interval;
            NextSnapshotTime = due;
            const int32_t k = AdvanceSlot();
            if (!SnapshotFull[k].load(std::memory_order_acquire)) {
                GrabRequested = false;
                TakeSnapshot(in, k, worked);
            }
        }
    }
    if (GrabRequested.exchange(false)) {
        const int32_t k = AdvanceSlot();
        if (!SnapshotFull[k].load(std::memory_order_acquire))
            TakeSnapshot(in, k, worked);
    }
}

void Tsv_Superposer::TakeSnapshot(const uint8_t* in, int slot, const deinter::TBitmap* worked) {
    // One copy into the slot, around the cache: the main window reads it later, and the
    // frame goes on downstream from the cache.
    deinter::TBitmap& snapshot = SnapshotBitmaps[slot];
    snapshot.SetSize(FrameWidth, FrameHeight);
    if (worked) {
        deinter::CopyUncached(snapshot.Bits(), worked->Bits(), size_t(m_imageSize));
    } else {
        // The frame step did not fill the work bitmap: the frame is read as it came
        // straight into the slot, in the orientation last used (the overlay's when it
        // is on, which then leaves the picture as it came).
        const bool flipped = (FrameHeader.biHeight < 0) != (InputFormat.bmiHeader.biHeight < 0);
        ReadInto(in, flipped, snapshot, deinter::CopyUncached);
    }
    SnapshotFull[slot].store(true, std::memory_order_release);
    // Nobody empties a slot whose message was never posted (no main window, a full
    // queue): it is freed again, and the snapshot is lost rather than the slot.
    if (!win::PostMessage(win::MainWindowHandle(), WM_IMAGEPRETE, 0, win::LPARAM(slot)))
        SnapshotFull[slot].store(false, std::memory_order_release);
}
