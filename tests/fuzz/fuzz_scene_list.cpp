// The scene list writer's name handling on any file name, in a folder of its own whose
// path is short or longer than a list name can hold: the name in the header and in the
// first entry is the path, or its last component when the path is too long, and the file
// holds the header and the whole entries the count names.
//
// The input's first byte picks the folder and the scene count; the rest is the file name,
// with '/' and NUL made '_' so that no input can reach outside the folder.
#include "FuzzSupport.h"
#include "graph/ecrire_scnUnit.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace {

std::string makeFolders(std::string& deep) {
    char base[] = "/tmp/strovia-fuzz-scn-XXXXXX";
    fuzz::check(::mkdtemp(base) != nullptr, "mkdtemp failed");
    deep = std::string(base) + '/' + std::string(200, 'd') + '/' + std::string(100, 'e');
    std::filesystem::create_directories(deep);
    return base;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string deep;
    static const std::string shallow = makeFolders(deep);
    if (size == 0 || size > 400)
        return -1;
    const std::string& folder = data[0] & 1 ? deep : shallow;
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    const std::string path = folder + '/' + name;

    if (!creerFichierScn(path)) {
        fuzz::check(!fichierScnOuvert(), "a list that failed to open is open");
        return 0;
    }
    const std::string expected = path.size() <= LongueurNomScnMax ? path : name;
    fuzz::check(expected.size() <= LongueurNomScnMax, "a list opened with a name too long");
    const int scenes = data[0] >> 1 & 3;
    TDVFrameInfo first, closing;
    for (int i = 0; i < scenes; ++i) {
        first.FrameNumber = uint32_t(i * 100);
        closing.FrameNumber = uint32_t(i * 100 + 99);
        ajouterScene(first, closing);
    }
    fuzz::check(fermerFichierScn(), "closing the list failed");

    const std::vector<uint8_t> file = readFile(path);
    ::unlink(path.c_str());
    const size_t L = expected.size();
    const size_t wanted = 65 + L + (scenes > 0 ? 23 + L : 0) + (scenes > 1 ? 35 * (scenes - 1) : 0);
    fuzz::check(file.size() == wanted, "the list's size is not its header and entries");
    fuzz::check(file[24] == L && std::memcmp(file.data() + 25, expected.data(), L) == 0,
                "the header does not hold the list's name");
    fuzz::check(file[33 + L] == scenes && file[34 + L] == 0, "the count is not the entries'");
    if (scenes > 0)
        fuzz::check(file[75 + L] == L && std::memcmp(file.data() + 76 + L, expected.data(), L) == 0,
                    "the first entry does not hold the list's name");
    return 0;
}
