// Samples for driving a filter's Transform directly: a small committed pool and a
// helper that fills one sample with bytes and times; and a recorder of the messages
// posted to the main window; and the settings the filters read themselves.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/win/Messages.h"
#include "settings/Preferences.h"

#include <QCoreApplication>
#include <QObject>

#include <optional>
#include <vector>

namespace fltest {

class SamplePool {
public:
    explicit SamplePool(int32_t size, int32_t count = 3) : m_alloc(new ds::TBCMemAllocator) {
        ds::ALLOCATOR_PROPERTIES want, got;
        want.cBuffers = count;
        want.cbBuffer = size;
        want.cbAlign = 1;
        m_alloc->SetProperties(&want, &got);
        m_alloc->Commit();
    }
    ~SamplePool() { m_alloc->Decommit(); }

    ds::ComPtr<ds::IMediaSample> Make(const uint8_t* data, size_t size,
                                      std::optional<ds::REFERENCE_TIME> start = {},
                                      std::optional<ds::REFERENCE_TIME> stop = {}) {
        ds::ComPtr<ds::IMediaSample> s;
        m_alloc->GetBuffer(s, nullptr, nullptr, 0);
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::copy(data, data + std::min<size_t>(size, size_t(s->GetSize())), p);
        s->SetActualDataLength(int32_t(size));
        if (start && stop)
            s->SetTime(&*start, &*stop);
        else if (start)
            s->SetTime(&*start, nullptr);
        return s;
    }
    ds::ComPtr<ds::IMediaSample> Make(const std::vector<uint8_t>& data,
                                      std::optional<ds::REFERENCE_TIME> start = {},
                                      std::optional<ds::REFERENCE_TIME> stop = {}) {
        return Make(data.data(), data.size(), start, stop);
    }
    ds::ComPtr<ds::IMediaSample> Empty() {
        ds::ComPtr<ds::IMediaSample> s;
        m_alloc->GetBuffer(s, nullptr, nullptr, 0);
        return s;
    }

private:
    ds::ComPtr<ds::TBCMemAllocator> m_alloc;
};

struct Posted {
    win::UINT msg;
    win::WPARAM w;
    win::LPARAM l;
    friend bool operator==(const Posted&, const Posted&) = default;
};

// Registers itself as the main window for its lifetime and collects what arrives.
class MessageRecorder {
public:
    MessageRecorder() {
        win::SetMainWindow(&m_window, [this](win::UINT m, win::WPARAM w, win::LPARAM l) {
            m_got.push_back({m, w, l});
        });
    }
    ~MessageRecorder() { win::SetMainWindow(nullptr, {}); }
    std::vector<Posted> Take() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return std::exchange(m_got, {});
    }

private:
    QObject m_window;
    std::vector<Posted> m_got;
};

// The settings that the filters read at each frame, installed in their globals for the
// whole test program and put back to their catalogue defaults by reset().
class FilterSettings {
public:
    FilterSettings() {
        pActiverSuperposition = &overlay;
        pDeinterlacerOn = &deinterlacer;
        pBorderSize = &border;
        pNoDatecode = &noDatecode;
        pRatioDV = &ratioDV;
    }
    void reset() {
        overlay.Value = overlay.Default;
        deinterlacer.Value = deinterlacer.Default;
        border.Value = border.Default;
        noDatecode.Value = noDatecode.Default;
        ratioDV.Value = ratioDV.Default;
    }

    TparameterList list{"\\Software\\Tests filtres", "tests"};
    TBooleanParameter overlay{"Activer Superposition", &list, true};
    TBooleanParameter deinterlacer{"Deinterlacer On", &list, false};
    TIntegerParameter border{"Border Size", &list, 2};
    TStringParameter noDatecode{"No Datecode", &list, "N/A"};
    TIntegerParameter ratioDV{"RatioDV", &list, 0};
};

// The one instance, reset to the defaults at each call.
inline FilterSettings& settings() {
    static FilterSettings s;
    s.reset();
    return s;
}

} // namespace fltest
