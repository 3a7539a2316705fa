// The row of fields of one instant.
#include "ui/ChampsInstant.h"

// Lays out the date field, then hours, minutes and seconds.
TChampsInstant placerChampsInstant(QWidget* parent, int x, int y, int dateWidth,
                                   const char* const* names) {
    // A given names array needs four entries.
    const auto nom = [names](int i) { return names ? names[i] : nullptr; };
    TChampsInstant c{};
    c.date = vcl::Placer<vcl::TDateEdit>(parent, x, y, dateWidth, 22, nom(0));
    vcl::TSpinEdit** spins[] = {&c.heures, &c.minutes, &c.secondes};
    const int max[] = {23, 59, 59};
    // With x 10 and dateWidth 90, the spins start at 106, 152 and 198, leaving 2 pixels between
    // them.
    for (int i = 0; i < 3; ++i) {
        *spins[i] =
            vcl::Placer<vcl::TSpinEdit>(parent, x + dateWidth + 6 + 46 * i, y, 44, 22, nom(i + 1));
        (*spins[i])->SetMinValue(0);
        (*spins[i])->SetMaxValue(max[i]);
    }
    return c;
}
