// The still-image panel's controls, its texts and the thumbnail of the last image.
#include "ui/ExtraireUnit.h"

#include "filters/deinter.h"
#include "platform/vcl/Graphics.h"
#include "settings/PSFunctions.h"
#include "settings/Preferences.h"

#include <QGroupBox>
#include <QImage>
#include <QPixmap>

#include <algorithm>

#include <vector>

namespace {

// Builds the still-image panel at fixed coordinates, writes its French texts and turns a processed
// picture into both the final bitmap and the thumbnail on screen. In afficherImageSaisie,
// ajusterRatio sets the output size, etirer fills the caller's bitmap, and a copy of it becomes
// the pixmap of Image. placeVignette then gives the one rectangle that Image and Bevel3 share. The
// constructor creates the widgets that initialiserTextes writes to, so the texts can be applied
// again at any time. The interval controls are laid out here, but of their handlers only the beeps
// box has one in this code.
void police(QWidget* w, bool gras, int pixels = 0) {
    QFont f = w->font();
    f.setFamily("Arial");
    f.setBold(gras);
    if (pixels > 0)
        f.setPixelSize(pixels);
    w->setFont(f);
}

// Changes the text colour only: the other roles of the palette are copied back as they were.
void couleur(QWidget* w, vcl::TColor c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, vcl::ToQColor(c));
    w->setPalette(p);
}

// Bilinear stretch of a 24-bit picture onto all of dst (8-bit fixed-point weights).
// Only one side shrinks for the aspect modes; from a 720-wide picture to 4:3 or 16:9 the
// width stays, and rows are only blended.
void etirer(const deinter::TBitmap& src, deinter::TBitmap& dst) {
    const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
    // Source position of a destination index, in 1/256 of a pixel.
    const auto position = [](int i, int source, int dest) {
        // Pixel centres are aligned, not left edges. Halving 576 rows to 288 puts row 0 at 576 *
        // 128 / 288 - 128 = 128, so rows 0 and 1 count half each. When enlarging, the first
        // positions come out negative (480 to 540 gives 113 - 128 = -15) and are clamped to 0. The
        // product is taken in 64 bits so that large sizes cannot overflow it.
        return std::max<int64_t>(0, (int64_t(2 * i + 1) * source * 128) / dest - 128);
    };
    struct Colonne {
        int x0, x1, w; // byte offsets of the two source pixels, weight of the second
    };
    // Column positions are the same for all rows, so they are worked out once. The table stays
    // empty when the widths match, and that emptiness selects the rows-only path below.
    std::vector<Colonne> colonnes;
    if (sw != dw) {
        colonnes.resize(static_cast<size_t>(dw));
        for (int x = 0; x < dw; ++x) {
            const int64_t fx = position(x, sw, dw);
            const int x0 = std::min(int(fx >> 8), sw - 1);
            colonnes[size_t(x)] = {x0 * 3, std::min(x0 + 1, sw - 1) * 3, int(fx & 255)};
        }
    }
    for (int y = 0; y < dh; ++y) {
        const int64_t fy = position(y, sh, dh);
        const int y0 = std::min(int(fy >> 8), sh - 1);
        const int wy = int(fy & 255);
        const uint8_t* a = src.Row(y0);
        // On the last source row the second row is the same one, so the blend never reads past the
        // picture.
        const uint8_t* b = src.Row(std::min(y0 + 1, sh - 1));
        uint8_t* d = dst.Row(y);
        if (colonnes.empty()) {
            for (int i = 0; i < dw * 3; ++i)
                d[i] = uint8_t((a[i] * (256 - wy) + b[i] * wy + 128) >> 8);
            continue;
        }
        for (const Colonne& c : colonnes) {
            for (int k = 0; k < 3; ++k) {
                // The horizontal blends keep their 8 fractional bits; rounding happens once, after
                // the vertical blend, where the weights multiply to 65536 and the shift is
                // therefore 16.
                const int haut = a[c.x0 + k] * (256 - c.w) + a[c.x1 + k] * c.w;
                const int bas = b[c.x0 + k] * (256 - c.w) + b[c.x1 + k] * c.w;
                *d++ = uint8_t((haut * (256 - wy) + bas * wy + (1 << 15)) >> 16);
            }
        }
    }
}

} // namespace

TExtraireFrame::TExtraireFrame(QWidget* parent) : TPanneauFrame(parent, "ExtraireFrame1") {
    GroupBox2 = vcl::Placer<QGroupBox>(this, 0, 0, 274, 400, "GroupBox2");
    Image = vcl::Placer<vcl::TLabel>(GroupBox2, BoiteX, BoiteY, BoiteL, BoiteH, "Image");
    Image->setScaledContents(true);
    Bevel3 = vcl::Placer<QFrame>(GroupBox2, BoiteX, BoiteY, BoiteL, BoiteH, "Bevel3");
    Bevel3->setFrameStyle(QFrame::Box | QFrame::Raised);
    // The frame is created after Image in the same parent and lies over it, so it lets mouse
    // events through to what is below.
    Bevel3->setAttribute(Qt::WA_TransparentForMouseEvents);

    gbIntervallo = vcl::Placer<QGroupBox>(GroupBox2, 8, 176, 258, 128, "gbIntervallo");
    chronoLab = vcl::Placer<vcl::TLabel>(gbIntervallo, 184, 24, 62, 26, "chronoLab");
    chronoLab->setAlignment(Qt::AlignCenter);
    RxSpinEdit7 = vcl::Placer<vcl::TSpinEdit>(gbIntervallo, 10, 24, 80, 22, "RxSpinEdit7");
    RxSpinEdit7->SetMinValue(0);
    RxSpinEdit7->SetMaxValue(999999);
    RxSpinEdit7->SetValue(10);
    // Wide enough for "secondes" and a little more: the countdown beside it is short.
    cbUnites = vcl::Placer<vcl::TComboBox>(gbIntervallo, 96, 24, 84, 22, "cbUnites");
    RxSwitch1 = vcl::Placer<vcl::TCheckBox>(gbIntervallo, 10, 60, 120, 26, "RxSwitch1");
    cbBeeps = vcl::Placer<vcl::TCheckBox>(gbIntervallo, 10, 94, 120, 22, "cbBeeps");
    cbBeeps->OnClick = [this] { cbBeepsClick(); };

    GroupBox1 = vcl::Placer<QGroupBox>(GroupBox2, 8, 312, 258, 76, "GroupBox1");
    destlabel = vcl::Placer<vcl::TLabel>(GroupBox1, 8, 22, 242, 44, "destlabel");
    destlabel->setWordWrap(true);
    destlabel->setCursor(Qt::PointingHandCursor);
    couleur(destlabel, vcl::clTeal);
    police(destlabel, true);
    couleur(chronoLab, vcl::clRed);
    police(chronoLab, true, 19);
}

void TExtraireFrame::initialiserTextes() {
    GroupBox2->setTitle(vcl::ToQText("Extraire des images (F5)"));
    Bevel3->setToolTip(
        vcl::ToQText("Dernière image saisie dans le flux et enregistrée sur le disque dur"));
    gbIntervallo->setTitle(vcl::ToQText("Intervallomètre"));
    gbIntervallo->setToolTip(
        vcl::ToQText("Intervallomètre permettant de saisir des images à intervalles donnés."));
    police(chronoLab, true, 19);
    chronoLab->setToolTip(vcl::ToQText("Durée en secondes jusqu'à la prochaine capture d'image."));
    RxSpinEdit7->setToolTip(
        vcl::ToQText("Valeurs pour définir l'intervalle entre deux saisies d'images"));
    cbUnites->SetItems({"secondes", "frames", "minutes", "heures"});
    cbUnites->SetText("secondes");
    cbUnites->setToolTip(
        vcl::ToQText("Unités pour définir l'intervalle entre deux saisies d'images"));
    RxSwitch1->SetCaption("RxSwitch1");
    RxSwitch1->setToolTip(vcl::ToQText("Basculer l'intervallomètre."));
    cbBeeps->SetCaption("Bips");
    cbBeeps->setToolTip(vcl::ToQText("Activer ou désactiver l'émission de bips sonores qui "
                                     "avertissent qu'une image va être saisie."));
    GroupBox1->setTitle(vcl::ToQText("Prochaine image"));
    destlabel->SetCaption("destlabel");
    police(destlabel, true);
    destlabel->setToolTip(vcl::ToQText(
        "Nom de la prochaine image saisie.\r\nCliquez dessus pour changer le dossier."));
}

QRect TExtraireFrame::placeVignette(int largeur, int hauteur) {
    int l = BoiteL, h = BoiteH;
    if (int64_t(BoiteL) * hauteur <= int64_t(BoiteH) * largeur)
        h = int(int64_t(BoiteL) * hauteur / largeur);
    else
        l = int(int64_t(BoiteH) * largeur / hauteur);
    return QRect((BoiteL - l) / 2 + BoiteX, BoiteY + BoiteH - 2 - h, l, h);
}

void TExtraireFrame::afficherImageSaisie(int mode, const deinter::TBitmap& traite,
                                         deinter::TBitmap& final) {
    int w = traite.Width(), h = traite.Height();
    ajusterRatio(w, h, uint8_t(mode));
    final.SetSize(w, h, 24);
    if (!traite.Empty())
        etirer(traite, final);

    // BGR888 has the byte order of the 24-bit bitmap. The copy goes row by row because QImage pads
    // its lines to 4 bytes, which need not match the bitmap's stride.
    QImage vue(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        std::copy_n(final.Row(y), size_t(w) * 3, vue.scanLine(y));
    Image->setPixmap(QPixmap::fromImage(vue));
    // Image scales its pixmap to its own size, so it must take the picture's proportions or the
    // thumbnail would look stretched.
    const QRect place = placeVignette(w, h);
    Image->setGeometry(place);
    Bevel3->setGeometry(place);
}

void TExtraireFrame::cbBeepsClick() {
    // Without the setting object the click changes nothing but the box.
    if (pBeeps)
        pBeeps->Value = cbBeeps->Checked();
}
