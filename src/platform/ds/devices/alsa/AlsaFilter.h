// The capture filter of an ALSA capture PCM, as the device enumerator's audio input entries
// create it.
// Threads: made, configured and its mixer inputs switched on the user-interface thread;
// its capture pin reads the PCM on its own streaming thread (AlsaCapture.h).
#pragma once

#include "platform/ds/core/ds.h"

#include <string>

namespace ds::alsa {

// A filter on pcmName (configText, when given, defines it in ALSA's own syntax), with the
// inputs of the card's mixer ctlName ("" for none); empty when the PCM cannot be opened.
ComPtr<IBaseFilter> CreateAlsaFilter(const std::string& pcmName, const std::string& configText = {},
                                     const std::string& ctlName = {});

} // namespace ds::alsa
