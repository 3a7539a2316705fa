// The still-image writers: a write that fails leaves the old file whole and no temporary
// behind; a missing folder is an error with the system's reason; libjpeg's own errors
// come back as a failure instead of ending the process; the JPEG decodes at its quality.
#include "platform/vcl/ImageFiles.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

std::string contenu(const std::string& fichier) {
    std::ifstream f(fichier, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

size_t entrees(const std::string& dossier) {
    return size_t(std::distance(fs::directory_iterator(dossier), fs::directory_iterator()));
}

struct Image {
    int w, h;
    std::vector<uint8_t> pixels;
    Image(int w_, int h_, uint8_t v = 128) : w(w_), h(h_), pixels(size_t(w_) * h_ * 3, v) {}
    vcl::TPixelRows24 rows() const { return {w, h, pixels.data(), ptrdiff_t(w) * 3}; }
};

} // namespace

TEST(ImageFiles, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
    test::TempHome home;
    const std::string dossier = home.home() + "/d";
    fs::create_directories(dossier);
    const std::string fichier = dossier + "/image.bmp";
    test::TempHome::writeFile(fichier, "ancien");
    std::string erreur;
    // A write that fails halfway (the disk full) after some bytes went out.
    EXPECT_FALSE(vcl::WriteFileReplacing(
        fichier,
        [](std::FILE* f, std::string& err) {
            std::fputs("moitié", f);
            err = "No space left on device";
            return false;
        },
        erreur));
    EXPECT_EQ(erreur, "No space left on device");
    EXPECT_EQ(contenu(fichier), "ancien");
    EXPECT_EQ(entrees(dossier), 1u);
    const std::string seul = home.home() + "/seul";
    fs::create_directories(seul);
    const Image image(16, 8);
    ASSERT_TRUE(vcl::SaveBitmap24(seul + "/a.bmp", image.rows(), erreur)) << erreur;
    EXPECT_EQ(entrees(seul), 1u);
    EXPECT_EQ(fs::file_size(seul + "/a.bmp"), 54u + 48 * 8);
    EXPECT_EQ(fs::status(seul + "/a.bmp").permissions() & fs::perms::others_read,
              fs::perms::others_read)
        << "the permissions of an ordinary new file, not the temporary's 0600";
}

TEST(ImageFiles, AMissingFolderIsAnErrorWithTheSystemsReason) {
    test::TempHome home;
    test::TempHome::writeFile(home.home() + "/fichier", "x");
    const Image image(4, 4);
    for (const std::string& chemin :
         {home.home() + "/absent/a.bmp", home.home() + "/fichier/a.bmp"}) {
        std::string erreur;
        EXPECT_FALSE(vcl::SaveBitmap24(chemin, image.rows(), erreur)) << chemin;
        EXPECT_FALSE(erreur.empty());
        EXPECT_FALSE(fs::exists(chemin));
    }
}

TEST(ImageFiles, LibjpegErrorsComeBackAsAFailure) {
    // Wider than JPEG allows: libjpeg's error exit would end the process by default.
    const Image large(70000, 1);
    vcl::TJPEGImage jpeg;
    jpeg.Assign(large.rows());
    std::string erreur;
    EXPECT_FALSE(jpeg.Compress(erreur));
    EXPECT_NE(erreur.find("65500"), std::string::npos) << erreur;
    EXPECT_TRUE(jpeg.Data().empty());
    EXPECT_FALSE(jpeg.SaveToFile("/tmp/never.jpg", erreur));
    // The object is usable again afterwards.
    const Image petite(32, 16, 200);
    jpeg.Assign(petite.rows());
    EXPECT_TRUE(jpeg.Compress(erreur)) << erreur;
}

TEST(ImageFiles, TheQualityIsKeptInRangeAndChangesTheFile) {
    const Image image(64, 64);
    // A little texture, so that the quality shows in the size.
    Image bruit = image;
    for (size_t i = 0; i < bruit.pixels.size(); ++i)
        bruit.pixels[i] = uint8_t(i * 37 % 251);
    vcl::TJPEGImage jpeg;
    jpeg.Assign(bruit.rows());
    size_t tailles[2] = {};
    int q = 0;
    for (const int qualite : {1, 100}) {
        jpeg.SetCompressionQuality(qualite);
        std::string erreur;
        ASSERT_TRUE(jpeg.Compress(erreur));
        tailles[q++] = jpeg.Data().size();
    }
    EXPECT_LT(tailles[0], tailles[1]);
    jpeg.SetCompressionQuality(0);
    EXPECT_EQ(jpeg.CompressionQuality(), 1);
    jpeg.SetCompressionQuality(1000);
    EXPECT_EQ(jpeg.CompressionQuality(), 100);

    // What libjpeg reads back: the size and, for a flat picture, the colour (B, G, R in).
    Image bgr(40, 30);
    for (size_t i = 0; i < bgr.pixels.size(); i += 3) {
        bgr.pixels[i] = 10;
        bgr.pixels[i + 1] = 120;
        bgr.pixels[i + 2] = 240;
    }
    jpeg.Assign(bgr.rows());
    jpeg.SetCompressionQuality(90);
    std::string erreur;
    ASSERT_TRUE(jpeg.Compress(erreur));
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.Data().data(), jpeg.Data().size());
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    EXPECT_EQ(cinfo.output_width, 40u);
    EXPECT_EQ(cinfo.output_height, 30u);
    std::vector<uint8_t> ligne(40 * 3);
    JSAMPROW p = ligne.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    EXPECT_NEAR(ligne[0], 240, 4);
    EXPECT_NEAR(ligne[1], 120, 4);
    EXPECT_NEAR(ligne[2], 10, 4);
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}
