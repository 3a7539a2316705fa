// Still-image files: the JPEG image object (libjpeg-turbo, called directly) and the
// 24-bit BMP writer. Both write a temporary file beside the target, check every write
// and the close, and rename it into place, so a failed save leaves no partial file and
// an existing file is replaced whole or not at all.
//
// Threads: an object belongs to the thread that uses it (the user-interface thread for
// the main window's still images); the functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vcl {

// A 24-bit picture seen by rows: row(y) is row y from the top, width x 3 bytes in the
// order blue, green, red.
struct TPixelRows24 {
    int width = 0;
    int height = 0;
    const uint8_t* top = nullptr; // row 0
    ptrdiff_t step = 0;           // bytes from one row to the next one down
    const uint8_t* row(int y) const { return top + y * step; }
};

// Writes a file through write(), which returns false (with a reason) when a write of its
// own fails. True when the file is complete under path; otherwise no file is left and
// error holds the system's reason.
using TFileWriter = std::function<bool(std::FILE*, std::string& error)>;
bool WriteFileReplacing(const std::string& path, const TFileWriter& write, std::string& error);

// A bottom-up 24-bit BMP (positive height), rows padded to 4 bytes.
bool SaveBitmap24(const std::string& path, const TPixelRows24& picture, std::string& error);

class TJPEGImage {
public:
    TJPEGImage() = default;

    // Takes the picture to encode (copied at Compress, so it must live until then).
    void Assign(const TPixelRows24& picture) { picture_ = picture; }
    // 1 to 100; values outside are brought inside.
    void SetCompressionQuality(int quality);
    int CompressionQuality() const { return quality_; }
    // Encodes the picture into memory; false with libjpeg's message on a failure (the
    // library's error exits are caught here, never reaching exit()).
    bool Compress(std::string& error);
    // Writes the last compressed data.
    bool SaveToFile(const std::string& path, std::string& error) const;
    const std::vector<uint8_t>& Data() const { return data_; }

private:
    TPixelRows24 picture_;
    int quality_ = 75;
    std::vector<uint8_t> data_;
};

} // namespace vcl
