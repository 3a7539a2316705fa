// A date and a time of day entered as a date field and three spin fields (hours, minutes,
// seconds), as the scheduling panel and the time-offset dialog lay them out in a row.
// User-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/ToolEdit.h"

struct TChampsInstant {
    vcl::TDateEdit* date;
    vcl::TSpinEdit* heures;   // 0..23
    vcl::TSpinEdit* minutes;  // 0..59
    vcl::TSpinEdit* secondes; // 0..59
};

// The four fields in a row of parent at height y, the date dateWidth wide; named by names
// (date, hours, minutes, seconds) when given.
TChampsInstant placerChampsInstant(QWidget* parent, int x, int y, int dateWidth,
                                   const char* const* names = nullptr);
