// The frame-rate rewrite of an image-by-image recording: once the file is finished, its
// video stream header is given the rate of the "Framerate" setting, so that players show
// the admitted frames at that rate. Only the header's dwScale and dwRate change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// dwScale for a rate in frames per second, with dwRate 1000000: 1000000 / fps to the
// nearest integer (halves to even). None when fps is not a finite number above 0 or when
// the scale would fall outside 1..2^32-1.
std::optional<uint32_t> echelleFramerate(double fps);

// User-interface thread (inside the main graph's Stop: it never processes messages).
// Rewrites the last 'vids' or 'iavs' stream header of the AVI file with the rate fps.
// True when the 8 bytes were written; false, with the file unchanged, for a rate that
// echelleFramerate refuses, a missing or unreadable file, a file that does not start with
// a RIFF chunk, or one in which no video stream header was found.
bool fixerFramerateAvi(const std::string& fileName, double fps);
