// The options panel: for now its codec search, which decides whether the DivX, Xvid and
// MP3 recordings exist at all and binds the graph module's compressor and encoder, and its
// list of the Windows Media system profiles, from which the WMV recording takes its
// profile. The panel's pages and controls come with the options themselves.
//
// Threads: user-interface thread only.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/AsfProfile.h"

#include <QFrame>

#include <string>
#include <vector>

class TOptionsFrame : public QFrame {
public:
    explicit TOptionsFrame(QWidget* parent = nullptr);
    ~TOptionsFrame() override;

    // Finds the DivX or Xvid compressors and the MP3 encoder: sets divxDisponible and
    // mp3Disponible, binds dm->divx to the favourite compressor ("Divx favori", else the
    // last Xvid found) and dm->mp3 to the encoder, and reads the encoder's "Bitrate".
    void initialiserCodecs();
    // Lists the system profiles of the Windows Media version chosen ("Version wmv": 0 for
    // 4, 1 for 7, 2 for 8), one entry per profile in system order, and selects the first;
    // from then on the graph module's WMV branch asks this panel for its profile.
    void listerProfilsWmv();
    // Loads the system profile of the selected entry: entry i is system profile i.
    ds::HRESULT profilWmvChoisi(ds::ComPtr<ds::IWMProfile>& profil);
    // Selects the entry of that index (the main window's profile menu).
    void profilWmvMenuClick(int index);

    // What the panel's lists hold ("cboxdivx", "cboxMedia", the MP3 bit rate).
    std::vector<std::string> compresseursDivx;
    int compresseurDivxChoisi = -1;
    std::vector<std::string> profilsWmv;
    int profilWmvSelectionne = -1;
    std::string bitrateMp3 = "128";
    // The pages and controls shown by the codec search.
    bool pageDivxVisible = false;
    bool controlesMp3Visibles = false;

private:
    // The profile manager set to the version of "Version wmv"; false without one.
    bool reglerVersionWmv();
};

extern TOptionsFrame* OptionsFrame;
