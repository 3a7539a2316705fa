// The still-image writers: a file is written under a temporary name in its own folder and
// renamed over the target only once every byte and the close have succeeded.
#include "platform/vcl/ImageFiles.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace vcl {

namespace {

// Encodes 24-bit pictures as BMP or JPEG and puts them on disk without exposing a half-written
// target. Both formats end in WriteFileReplacing, which owns the temporary file and calls back a
// writer for the contents. The BMP is produced row by row inside that callback, whereas a JPEG
// must first be built in memory by Compress and is then written by SaveToFile. Failures return
// false with a reason in the error string.
std::string raisonSysteme(int err) {
    return std::strerror(err);
}

// The permissions a plain create would give (mkstemp makes 0600).
mode_t modeFichier() {
    // The umask can only be read by setting it, so it is changed and put back, once per process. A
    // mask of 022 gives 0644.
    static const mode_t mode = [] {
        const mode_t masque = ::umask(022);
        ::umask(masque);
        return mode_t(0666 & ~masque);
    }();
    return mode;
}

// Writing nothing succeeds, which lets callers pass an empty padding. EIO stands in when the
// failed write left errno at 0.
bool ecrire(std::FILE* f, const void* data, size_t size, std::string& error) {
    if (size == 0 || std::fwrite(data, 1, size, f) == size)
        return true;
    error = raisonSysteme(errno ? errno : EIO);
    return false;
}

// Stores the low byte first whatever the machine's byte order, as BMP fields require.
void poser16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void poser32(uint8_t* p, uint32_t v) {
    poser16(p, v);
    poser16(p + 2, v >> 16);
}

} // namespace

// The writer must leave the stream open, since it is flushed and closed here. Until the rename, an
// existing target keeps its old contents.
bool WriteFileReplacing(const std::string& path, const TFileWriter& write, std::string& error) {
    // mkstemp replaces the X's with a unique suffix. Staying in the target's folder keeps both
    // names on one file system, which rename needs.
    std::string temporaire = path + ".XXXXXX";
    const int fd = ::mkstemp(temporaire.data());
    if (fd < 0) {
        error = raisonSysteme(errno);
        return false;
    }
    // Keeps a reason already given by the writer and uses the system's only when there is none.
    // The descriptor must be closed before this is called.
    const auto abandonner = [&](int err) {
        if (error.empty())
            error = raisonSysteme(err);
        ::unlink(temporaire.c_str());
        return false;
    };
    error.clear();
    if (::fchmod(fd, modeFichier()) != 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fd);
        return abandonner(err);
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        return abandonner(err);
    }
    // Cleared so that an older error is not reported as the writer's.
    errno = 0;
    bool ok = write(f, error);
    int err = errno ? errno : EIO;
    if (ok && std::fflush(f) != 0) {
        ok = false;
        err = errno;
    }
    // The close reports what the last buffered writes could not store (a full disk).
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return abandonner(err);
    if (std::rename(temporaire.c_str(), path.c_str()) != 0)
        return abandonner(errno);
    return true;
}

bool SaveBitmap24(const std::string& path, const TPixelRows24& picture, std::string& error) {
    if (picture.width <= 0 || picture.height <= 0 || !picture.top) {
        error = "image vide";
        return false;
    }
    // Rows are padded to a multiple of 4 bytes. A width of 5 gives (120 + 31) / 32 = 4 words, so
    // 16 bytes: 15 of pixels and 1 of padding.
    const uint32_t ligne = ((uint32_t(picture.width) * 24 + 31) / 32) * 4;
    const uint32_t taille = ligne * uint32_t(picture.height);
    // BITMAPFILEHEADER (14 bytes) then BITMAPINFOHEADER (40 bytes).
    uint8_t entete[54] = {'B', 'M'};
    poser32(entete + 2, 54 + taille); // bfSize
    poser32(entete + 10, 54);         // bfOffBits
    poser32(entete + 14, 40);         // biSize
    poser32(entete + 18, uint32_t(picture.width));
    poser32(entete + 22, uint32_t(picture.height)); // positive: bottom-up rows
    poser16(entete + 26, 1);                        // biPlanes
    poser16(entete + 28, 24);                       // biBitCount
    poser32(entete + 30, 0);                        // BI_RGB
    poser32(entete + 34, taille);                   // biSizeImage
    // The unit is pixels per metre: 72 / 0.0254 is about 2835.
    poser32(entete + 38, 2835);                     // 72 dpi
    poser32(entete + 42, 2835);
    return WriteFileReplacing(
        path,
        [&](std::FILE* f, std::string& err) {
            if (!ecrire(f, entete, sizeof entete, err))
                return false;
            static const uint8_t zeros[4] = {};
            const size_t pixels = size_t(picture.width) * 3;
            // The last row goes first, to match the positive height in the header.
            for (int y = picture.height - 1; y >= 0; --y)
                if (!ecrire(f, picture.row(y), pixels, err) ||
                    !ecrire(f, zeros, ligne - pixels, err))
                    return false;
            return true;
        },
        error);
}

namespace {

// libjpeg's default error exit ends the process; this one jumps back to Compress.
struct TErreurJpeg {
    // Must stay the first member: sortieErreur converts the library's pointer to it back into a
    // pointer to the whole structure.
    jpeg_error_mgr pub;
    std::jmp_buf retour;
};

[[noreturn]] void sortieErreur(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TErreurJpeg*>(cinfo->err)->retour, 1);
}

void silence(j_common_ptr, int) {}

} // namespace

void TJPEGImage::SetCompressionQuality(int quality) {
    quality_ = std::clamp(quality, 1, 100);
}

bool TJPEGImage::Compress(std::string& error) {
    // Cleared before any check, so a failed compression leaves nothing that SaveToFile would
    // write.
    data_.clear();
    if (picture_.width <= 0 || picture_.height <= 0 || !picture_.top) {
        error = "image vide";
        return false;
    }
    // Nothing with a destructor lives between setjmp and the calls that may jump.
    jpeg_compress_struct cinfo{};
    TErreurJpeg erreur{};
    unsigned char* sortie = nullptr;
    unsigned long taille = 0;
    cinfo.err = jpeg_std_error(&erreur.pub);
    erreur.pub.error_exit = sortieErreur;
    erreur.pub.emit_message = silence;
    // Zero on the direct call; a library error comes back here with 1, and the branch releases the
    // compressor and the buffer.
    if (setjmp(erreur.retour)) {
        char message[JMSG_LENGTH_MAX];
        erreur.pub.format_message(reinterpret_cast<j_common_ptr>(&cinfo), message);
        jpeg_destroy_compress(&cinfo);
        std::free(sortie);
        error = message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &sortie, &taille);
    cinfo.image_width = JDIMENSION(picture_.width);
    cinfo.image_height = JDIMENSION(picture_.height);
    cinfo.input_components = 3;
    // A libjpeg-turbo colour space that takes blue, green, red rows as they are, without a swapped
    // copy.
    cinfo.in_color_space = JCS_EXT_BGR;
    // The defaults depend on the input colour space and would overwrite the quality, so this call
    // sits between the two.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality_, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW ligne = const_cast<JSAMPROW>(picture_.row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &ligne, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer's address and size are final only after jpeg_finish_compress. The buffer comes
    // from malloc, so it is copied and then freed.
    data_.assign(sortie, sortie + taille);
    std::free(sortie);
    return true;
}

bool TJPEGImage::SaveToFile(const std::string& path, std::string& error) const {
    if (data_.empty()) {
        error = "image JPEG non compressée";
        return false;
    }
    return WriteFileReplacing(
        path,
        [this](std::FILE* f, std::string& err) {
            return ecrire(f, data_.data(), data_.size(), err);
        },
        error);
}

} // namespace vcl
