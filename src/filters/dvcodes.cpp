// Pack offsets are counted from the start of a DIF sequence; they are fixed by the DV
// format (subcode time code in the fourth sync block of both subcode blocks, VAUX packs
// 10 to 12 of the third VAUX block, the audio source pack of audio block 3).
#include "filters/dvcodes.h"

namespace dvcodes {

namespace {

constexpr size_t DSF = 3;
constexpr size_t AP3Byte = 7;
constexpr size_t TimecodePack1 = 110;
constexpr size_t TimecodePack2 = 190;
constexpr size_t SourceControlPack = 453;
constexpr size_t RecDatePack = 458;
constexpr size_t RecTimePack = 463;
constexpr size_t AudioSourcePack = 4323;

constexpr uint8_t PackTimecode = 0x13;
constexpr uint8_t PackAudioSource = 0x50;
constexpr uint8_t PackSourceControl = 0x61;
constexpr uint8_t PackRecDate = 0x62;
constexpr uint8_t PackRecTime = 0x63;

inline const uint8_t* seq(const uint8_t* frame, int sequence) {
    return frame + size_t(sequence) * DIFSequenceSize;
}

inline uint8_t bcd(uint8_t b, uint8_t tensMask) {
    return uint8_t((b & 0x0F) + ((b & tensMask) >> 4) * 10);
}

} // namespace

TDVTimecode GetDVTimecode(const uint8_t* frame, int sequence) {
    const uint8_t* s = seq(frame, sequence);
    TDVTimecode tc;
    if (s[TimecodePack1] != PackTimecode || s[TimecodePack2] != PackTimecode)
        return tc;
    tc.Frames = bcd(s[TimecodePack1 + 1], 0x30);
    tc.Seconds = bcd(s[TimecodePack1 + 2], 0x70);
    tc.Minutes = bcd(s[TimecodePack1 + 3], 0x70);
    tc.Hours = bcd(s[TimecodePack1 + 4], 0x30);
    return tc;
}

void GetDVRecDate(const uint8_t* frame, int sequence, TDVRecDate& date) {
    const uint8_t* s = seq(frame, sequence);
    // Some camcorders leave the pack type at zero; the fields are still there.
    const bool datePack = s[RecDatePack] == PackRecDate || s[RecDatePack] == 0;
    const bool timePack = s[RecTimePack] == PackRecTime || s[RecTimePack] == 0;
    if (!datePack || !timePack) {
        date.Year = -1;
        return;
    }
    date.Day = bcd(s[RecDatePack + 2], 0x30);
    date.Month = bcd(s[RecDatePack + 3], 0x10);
    const int year = bcd(s[RecDatePack + 4], 0xF0);
    date.Year = year < 40 ? 2000 + year : 1900 + year;
    date.Second = bcd(s[RecTimePack + 2], 0x70);
    date.Minute = bcd(s[RecTimePack + 3], 0x70);
    date.Hour = bcd(s[RecTimePack + 4], 0x30);
}

bool HasSourceControlPack(const uint8_t* frame) {
    return frame[SourceControlPack] == PackSourceControl;
}

uint8_t GetDVSystem(const uint8_t* frame) {
    switch (frame[DSF]) {
    case 0xBF:
        return 0;
    case 0x3F:
        return 1;
    default:
        return 2;
    }
}

int32_t GetDVAudioRate(const uint8_t* frame) {
    if (frame[AudioSourcePack] != PackAudioSource)
        return -1;
    switch ((frame[AudioSourcePack + 4] >> 3) & 7) {
    case 0:
        return 48000;
    case 1:
        return 44100;
    case 2:
        return 32000;
    default:
        return 0;
    }
}

int32_t GetDVAudioBits(const uint8_t* frame) {
    if (frame[AudioSourcePack] != PackAudioSource)
        return -1;
    switch (frame[AudioSourcePack + 4] & 7) {
    case 0:
        return 16;
    case 1:
        return 12;
    default:
        return 0;
    }
}

bool IsDV16x9(const uint8_t* frame) {
    for (int n = 0; n < 10; ++n) {
        const uint8_t* s = seq(frame, n);
        if (s[SourceControlPack] != PackSourceControl)
            continue;
        const int disp = s[SourceControlPack + 2] & 7;
        const int ap3 = s[AP3Byte] & 7;
        return disp == 2 || (disp == 7 && ap3 == 0);
    }
    return false;
}

void SetDV16x9(uint8_t* frame, int sequence) {
    uint8_t* s = frame + size_t(sequence) * DIFSequenceSize;
    const uint8_t disp = (s[AP3Byte] & 7) != 0 ? 2 : 7;
    s[SourceControlPack] = PackSourceControl;
    // Only DISP changes: the byte's upper bits carry the pack's other fields.
    s[SourceControlPack + 2] = uint8_t((s[SourceControlPack + 2] & ~7) | disp);
}

} // namespace dvcodes
