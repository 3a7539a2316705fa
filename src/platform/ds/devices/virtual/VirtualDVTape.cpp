// The virtual camcorder's tape read from a raw DV file (see VirtualDVTape.h).
#include "platform/ds/devices/virtual/VirtualDVTape.h"

#include "platform/ds/filters/DVDif.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ds::virt {

namespace {

// The section type of each block of a DIF sequence's first nine blocks: header, two
// subcode, three VAUX, one audio, two video.
constexpr uint8_t SequenceStart[9] = {0, 1, 1, 2, 2, 2, 3, 4, 4};

// The start of a frame: the first nine blocks of a DIF sequence 0 have the layout of one,
// whatever the system its header names.
bool startsFrame(const uint8_t* at, size_t left) {
    if (left < 9 * dv::BlockSize)
        return false;
    for (int b = 0; b < 9; ++b) {
        const uint8_t* id = at + dv::blockOffset(0, b);
        if (id[0] >> 5 != SequenceStart[b] || id[1] >> 4 != 0 || (b == 0 && id[2] != 0))
            return false;
    }
    return true;
}

int fromBcd(uint8_t v, uint8_t tensMask) {
    return (v & 0x0F) + ((v & tensMask) >> 4) * 10;
}

} // namespace

VirtualDVTapeFile::~VirtualDVTapeFile() {
    close();
}

void VirtualDVTapeFile::close() {
    if (data_)
        ::munmap(const_cast<uint8_t*>(data_), mapped_);
    data_ = nullptr;
    mapped_ = 0;
    frames_ = 0;
    entries_.clear();
    damaged_ = 0;
}

bool VirtualDVTapeFile::open(const std::string& path, std::string* message) {
    close();
    const auto fail = [&](const std::string& why) {
        close();
        if (message)
            *message = "La cassette DV virtuelle « " + path + " » ne peut pas être lue : " + why +
                       ". La caméra DV virtuelle montre son image de test.";
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("fichier introuvable ou illisible");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("ce n'est pas un fichier");
    }
    if (size_t(st.st_size) < dv::FrameSize525) {
        ::close(fd);
        return fail("ce n'est pas un flux DV brut (trop court pour une image)");
    }
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return fail("le fichier ne peut pas être projeté en mémoire");
    data_ = static_cast<const uint8_t*>(map);
    mapped_ = size_t(st.st_size);

    // Each frame runs from its header block to the next one: found where a whole frame
    // ends, else by looking further on, block by block and then byte by byte.
    size_t at = 0;
    while (at < mapped_ && !startsFrame(data_ + at, mapped_ - at))
        ++at;
    if (at >= mapped_)
        return fail("ce n'est pas un flux DV brut");
    std::vector<std::pair<size_t, size_t>> found; // offset and length of each frame
    while (at < mapped_) {
        const size_t size = dv::frameSize(data_ + at);
        size_t next = at + size;
        if (next > mapped_ || (next < mapped_ && !startsFrame(data_ + next, mapped_ - next))) {
            next = at + 1;
            while (next < mapped_ && !startsFrame(data_ + next, mapped_ - next))
                ++next;
        }
        found.emplace_back(at, next - at);
        at = next;
    }
    // The tape's system is that of its first whole frame; a cut last frame is left off, as
    // a deck drops a frame it cannot read whole.
    size_t first = 0;
    while (first < found.size() && found[first].second < dv::frameSize(data_ + found[first].first))
        ++first;
    if (first == found.size())
        return fail("ce n'est pas un flux DV brut (aucune image entière)");
    pal_ = dv::is625(data_ + found[first].first);
    frameSize_ = pal_ ? dv::FrameSize625 : dv::FrameSize525;
    entries_.clear();
    damaged_ = 0;
    for (const auto& [offset, length] : found) {
        const bool whole = length >= frameSize_ && dv::is625(data_ + offset) == pal_;
        if (!whole && offset + length == mapped_ && length < frameSize_)
            continue;
        entries_.push_back({offset, whole});
        damaged_ += whole ? 0 : 1;
    }
    frames_ = int64_t(entries_.size());
    const dv::AudioInfo audio = dv::audioInfo(data_ + found[first].first);
    audioRate_ = audio.present && audio.rate > 0 ? audio.rate : 48000;
    return true;
}

DVTimecode VirtualDVTapeFile::timecodeAt(int64_t position) const {
    if (!whole(position))
        return {};
    const uint8_t* f = frame(position);
    const int seqs = pal_ ? 12 : 10;
    // The pack sits in the sync blocks of the two subcode blocks of each sequence.
    for (int s = 0; s < seqs; ++s) {
        for (int b = 1; b <= 2; ++b) {
            for (int k = 0; k < 6; ++k) {
                const uint8_t* p = f + dv::blockOffset(s, b) + 3 + 8 * k + 3;
                if (p[0] == 0x13 && p[4] != 0xFF)
                    return DVTimecode{fromBcd(p[4], 0x30), fromBcd(p[3], 0x70), fromBcd(p[2], 0x70),
                                      fromBcd(p[1], 0x30)};
            }
        }
    }
    return {};
}

} // namespace ds::virt
