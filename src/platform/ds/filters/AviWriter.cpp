// OpenDML AVI writer. Layout of a file:
//   RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh strf indx }..., LIST 'odml' { dmlh } }
//                 LIST 'movi' { ##dc/##wb chunks..., ix## per stream }, idx1 }
//   RIFF 'AVIX' { LIST 'movi' { chunks..., ix## per stream } } ...
// The headers hold their real values from begin() on: stream types, formats, rates and
// sizes. The sizes of the open RIFF and its movi list and the frame counts are brought up
// to date once per second of media written, so that a file cut short (a crash, SIGKILL, a
// power loss) reads up to its last second by scanning movi; closeRiff()/finish() write the
// indexes and the exact values.
#include "platform/ds/filters/AviWriter.h"

#include "platform/ds/filters/DVDif.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ds {

namespace {

constexpr uint32_t kRIFF = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kLIST = MakeFourCC('L', 'I', 'S', 'T');
constexpr uint32_t kAVI = MakeFourCC('A', 'V', 'I', ' ');
constexpr uint32_t kAVIX = MakeFourCC('A', 'V', 'I', 'X');
constexpr uint32_t kHdrl = MakeFourCC('h', 'd', 'r', 'l');
constexpr uint32_t kAvih = MakeFourCC('a', 'v', 'i', 'h');
constexpr uint32_t kStrl = MakeFourCC('s', 't', 'r', 'l');
constexpr uint32_t kStrh = MakeFourCC('s', 't', 'r', 'h');
constexpr uint32_t kStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr uint32_t kIndx = MakeFourCC('i', 'n', 'd', 'x');
constexpr uint32_t kOdml = MakeFourCC('o', 'd', 'm', 'l');
constexpr uint32_t kDmlh = MakeFourCC('d', 'm', 'l', 'h');
constexpr uint32_t kMovi = MakeFourCC('m', 'o', 'v', 'i');
constexpr uint32_t kIdx1 = MakeFourCC('i', 'd', 'x', '1');
constexpr uint32_t kVids = MakeFourCC('v', 'i', 'd', 's');
constexpr uint32_t kAuds = MakeFourCC('a', 'u', 'd', 's');
constexpr uint32_t kIavs = MakeFourCC('i', 'a', 'v', 's');

constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr uint32_t AVIF_TRUSTCKTYPE = 0x800;
constexpr uint32_t AVIIF_KEYFRAME = 0x10;
constexpr uint8_t AVI_INDEX_OF_INDEXES = 0;
constexpr uint8_t AVI_INDEX_OF_CHUNKS = 1;

// Payload sizes, without the 8 bytes of id and size before each chunk.
constexpr size_t kAvihSize = 56;
constexpr size_t kStrhSize = 56;
constexpr size_t kDmlhSize = 248;
// Room for every entry is reserved when the headers are written, so the super-index can later be
// filled in place without moving the data behind it.
constexpr size_t kIndxSize = 24 + 16 * AviWriter::SuperIndexEntries;
constexpr size_t kStdIndexHead = 24;
constexpr size_t kSuperIndexHead = 24;
// Chunks of one stream held back by full interleaving before it stops waiting for the
// others (a stream that went quiet must not hold the file back).
constexpr size_t kMaxHeld = 64;

// Little-endian serialisation into a fixed buffer.
struct Le {
    // Advances with each value and knows no end: the caller provides a buffer large enough for all
    // it writes.
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
};

// Valid for stream numbers 0 to 99: stream 1 with 'w', 'b' gives "01wb".
uint32_t twoDigitId(int n, char c, char d) {
    return MakeFourCC(char('0' + n / 10), char('0' + n % 10), c, d);
}

} // namespace

// The general form for outputs without a gathered write. Empty parts are skipped, so a null
// pointer with size 0 never reaches the single append; a failure can leave the earlier parts
// written.
bool AviOutput::append(const void* const* parts, const size_t* sizes, int count) {
    for (int i = 0; i < count; ++i) {
        if (sizes[i] && !append(parts[i], sizes[i]))
            return false;
    }
    return true;
}

AviFileOutput::~AviFileOutput() {
    close();
}

bool AviFileOutput::open(const std::string& path) {
    // An object can be reused: the previous file is closed first, and an existing file at the path
    // is emptied.
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool AviFileOutput::close() {
    if (fd_ < 0)
        return true;
    // The result matters because a delayed write error may only show up at close. The descriptor
    // is forgotten either way, so it is not closed twice.
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

bool AviFileOutput::append(const void* data, size_t size) {
    const void* parts[1] = {data};
    return append(parts, &size, 1);
}

bool AviFileOutput::append(const void* const* parts, const size_t* sizes, int count) {
    if (fd_ < 0)
        return false;
    // Room for eight non-empty parts; callers must not pass more.
    iovec iov[8];
    int n = 0;
    for (int i = 0; i < count && n < 8; ++i) {
        if (sizes[i])
            iov[n++] = {const_cast<void*>(parts[i]), sizes[i]};
    }
    int first = 0;
    while (first < n) {
        // writev continues at the descriptor's own position, which the pwrite in patch() leaves
        // alone. Appends therefore always land at the end without a seek.
        const ssize_t w = ::writev(fd_, iov + first, n - first);
        if (w < 0) {
            // Interrupted before any byte was written, so the same call is repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        // Skips what a partial write has finished. For parts of 8, 100 and 1 bytes with 50
        // written, the first is done and the second goes on at byte 42 with 58 left.
        size_t left = size_t(w);
        while (first < n && left >= iov[first].iov_len)
            left -= iov[first++].iov_len;
        if (first < n) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

bool AviFileOutput::patch(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0)
        return false;
    auto p = static_cast<const uint8_t*>(data);
    while (size) {
        const ssize_t w = ::pwrite(fd_, p, size, off_t(offset));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        size -= size_t(w);
        offset += uint64_t(w);
    }
    return true;
}

// Describes DV as a plain video stream, with a BITMAPINFOHEADER as its format;
// aviDvInterleavedStream is the counterpart that carries sound in the same stream.
AviStreamInfo aviDvVideoStream(bool pal) {
    AviStreamInfo s;
    s.type = kVids;
    s.handler = MakeFourCC('d', 'v', 's', 'd');
    s.scale = pal ? 1 : 1001;
    s.rate = pal ? 25 : 30000;
    s.width = 720;
    s.height = pal ? 576 : 480;
    // The fields written below fill the first 24 of the 40 bytes; the resolution and colour fields
    // behind them stay zero.
    s.format.assign(40, 0);
    Le w{s.format.data()};
    w.u32(40);                                                  // biSize
    w.u32(720);                                                 // biWidth
    w.u32(uint32_t(s.height));                                  // biHeight
    w.u16(1);                                                   // biPlanes
    w.u16(24);                                                  // biBitCount
    w.u32(s.handler);                                           // biCompression
    w.u32(uint32_t(pal ? dv::FrameSize625 : dv::FrameSize525)); // biSizeImage
    return s;
}

AviStreamInfo aviAudioStream(const std::vector<uint8_t>& wfx) {
    AviStreamInfo s;
    s.type = kAuds;
    s.format = wfx;
    // Average bytes per second are at offset 8 and the block alignment at 12. A shorter block is
    // still stored as the format, but leaves the time base at its defaults.
    if (wfx.size() >= 16) {
        const uint32_t avgBytes = uint32_t(wfx[8]) | uint32_t(wfx[9]) << 8 |
                                  uint32_t(wfx[10]) << 16 | uint32_t(wfx[11]) << 24;
        const uint16_t align = uint16_t(wfx[12] | wfx[13] << 8);
        // One unit is one block: 48 kHz stereo at 16 bits has alignment 4 and 192000 bytes per
        // second, so rate over scale is 48000. The minimum of 1 keeps later divisions away from
        // zero.
        s.scale = std::max<uint16_t>(1, align);
        s.rate = std::max<uint32_t>(1, avgBytes);
        s.sampleSize = s.scale;
    }
    return s;
}

AviStreamInfo aviPcmStream(uint32_t rate, uint16_t channels, uint16_t bits) {
    std::vector<uint8_t> wfx(18, 0);
    Le w{wfx.data()};
    // Bytes per sample frame: 2 channels of 16 bits make 4.
    const uint16_t align = uint16_t(channels * bits / 8);
    w.u16(1); // WAVE_FORMAT_PCM
    w.u16(channels);
    w.u32(rate);
    w.u32(rate * align);
    w.u16(align);
    w.u16(bits);
    w.u16(0); // cbSize
    return aviAudioStream(wfx);
}

std::vector<uint8_t> aviDvInfo(const uint8_t* frame) {
    // Room for eight 32-bit values, the size of a DVINFO record.
    std::vector<uint8_t> b(32, 0);
    Le w{b.data()};
    for (uint32_t v : dv::dvInfo(frame))
        w.u32(v);
    return b;
}

AviStreamInfo aviDvInterleavedStream(const uint8_t* firstFrame) {
    // The frame itself tells the system, so the caller must pass one with a readable header block.
    const bool pal = dv::is625(firstFrame);
    AviStreamInfo s;
    s.type = kIavs;
    s.handler = MakeFourCC('d', 'v', 's', 'd');
    s.scale = pal ? 1 : 1001;
    s.rate = pal ? 25 : 30000;
    s.width = 720;
    s.height = pal ? 576 : 480;
    s.format = aviDvInfo(firstFrame);
    return s;
}

AviWriter::AviWriter(AviOutput& out) : out_(out) {}

// Call before begin(), which writes one header per known stream. The returned number is the
// stream's handle for all other calls and the digits of its chunk ids.
int AviWriter::addStream(const AviStreamInfo& info) {
    const int n = int(streams_.size());
    Stream s;
    s.info = info;
    if (info.type == kAuds)
        s.chunkId = twoDigitId(n, 'w', 'b');
    else
        s.chunkId = twoDigitId(n, 'd', 'c');
    s.indexId = MakeFourCC('i', 'x', char('0' + n / 10), char('0' + n % 10));
    // The first video or DV stream provides the picture size, frame period and frame totals of the
    // main header.
    if (mainVideo_ < 0 && (info.type == kVids || info.type == kIavs))
        mainVideo_ = n;
    streams_.push_back(std::move(s));
    return n;
}

bool AviWriter::setStreamFormat(int stream, const std::vector<uint8_t>& format) {
    Stream& s = streams_[size_t(stream)];
    auto& f = s.info.format;
    // Before the headers are out the format may still change its size freely.
    if (!begun_) {
        f = format;
        return true;
    }
    // After begin() the chunk's room is fixed: copy what fits, keep the size.
    std::copy_n(format.begin(), std::min(format.size(), f.size()), f.begin());
    return f.empty() || patch(s.strfPos, f.data(), f.size());
}

// Counts chunks already written, empty ones included, but not those still held for interleaving.
uint64_t AviWriter::framesWritten(int stream) const {
    return streams_[size_t(stream)].frames;
}

bool AviWriter::put(const void* data, size_t size) {
    // A failure is final for the writer. That lets begin() and the index code ignore single
    // results and test failed_ once at the end.
    if (failed_)
        return false;
    if (!out_.append(data, size)) {
        failed_ = true;
        return false;
    }
    // pos_ is the length of the file so far; only appends move it, never patches.
    pos_ += size;
    return true;
}

bool AviWriter::putChunkHead(uint32_t id, uint32_t size) {
    uint8_t b[8];
    Le w{b};
    w.u32(id);
    w.u32(size);
    return put(b, 8);
}

bool AviWriter::patch32(uint64_t pos, uint32_t v) {
    uint8_t b[4];
    Le{b}.u32(v);
    return patch(pos, b, 4);
}

bool AviWriter::begin() {
    // A repeated call writes nothing and reports whether the writer is still working.
    if (begun_)
        return !failed_;
    begun_ = true;
    for (auto& s : streams_) {
        // Reserved up front so that recording the early chunks need not reallocate while media is
        // arriving.
        s.entries.reserve(reserve_);
        s.super.reserve(SuperIndexEntries);
    }
    idx1_.reserve(reserve_ * std::max<size_t>(1, streams_.size()));

    // RIFF 'AVI ' and LIST 'hdrl'; their sizes are patched as soon as the header is out.
    riffPos_ = pos_;
    putChunkHead(kRIFF, 0);
    uint8_t four[4];
    Le{four}.u32(kAVI);
    put(four, 4);
    const uint64_t hdrlPos = pos_;
    putChunkHead(kLIST, 0);
    Le{four}.u32(kHdrl);
    put(four, 4);

    uint8_t b[kDmlhSize] = {};
    // This and the strh, strf and dmlh positions point at the payload, behind the 8-byte head, so
    // an update leaves the head untouched.
    avihPos_ = pos_ + 8;
    putChunkHead(kAvih, kAvihSize);
    avihBytes(b);
    put(b, kAvihSize);

    for (size_t i = 0; i < streams_.size(); ++i) {
        Stream& s = streams_[i];
        const uint64_t strlPos = pos_;
        putChunkHead(kLIST, 0);
        Le{four}.u32(kStrl);
        put(four, 4);

        s.strhPos = pos_ + 8;
        putChunkHead(kStrh, kStrhSize);
        strhBytes(s, b);
        put(b, kStrhSize);

        s.strfPos = pos_ + 8;
        putChunkHead(kStrf, uint32_t(s.info.format.size()));
        put(s.info.format.data(), s.info.format.size());
        // Chunks start on even offsets. The padding byte is not part of the size in the head.
        if (s.info.format.size() & 1)
            put(zeros(), 1);

        // indx: an empty super-index with room for its entries, filled as RIFFs close.
        s.indxPos = pos_;
        putChunkHead(kIndx, kIndxSize);
        superIndexHead(s, b);
        put(b, kSuperIndexHead);
        for (size_t left = kIndxSize - kSuperIndexHead; left > 0;) {
            const size_t n = std::min(left, kZeros);
            put(zeros(), n);
            left -= n;
        }

        // A size excludes its own id and size fields: a list begun at 100 with the file now at 500
        // gets 392.
        patch32(strlPos + 4, uint32_t(pos_ - strlPos - 8));
    }

    // The size is known in advance, 4 + 8 + 248 = 260, so this list needs no patch.
    putChunkHead(kLIST, 4 + 8 + kDmlhSize);
    Le{four}.u32(kOdml);
    put(four, 4);
    dmlhPos_ = pos_ + 8;
    putChunkHead(kDmlh, kDmlhSize);
    put(zeros(), kDmlhSize);

    patch32(hdrlPos + 4, uint32_t(pos_ - hdrlPos - 8));

    moviPos_ = pos_;
    putChunkHead(kLIST, 0);
    Le{four}.u32(kMovi);
    put(four, 4);
    riffCount_ = 1;
    // From here on the file already describes itself correctly, with an empty movi list.
    patchRiffSizes();
    return !failed_;
}

// Callers take at most kZeros bytes, and begin() takes kDmlhSize at once, so kZeros must not be
// smaller than that.
const uint8_t* AviWriter::zeros() {
    static const uint8_t z[kZeros] = {};
    return z;
}

void AviWriter::avihBytes(uint8_t* b) const {
    uint32_t maxBytesPerSec = 0;
    uint32_t suggested = 0;
    for (const auto& s : streams_) {
        suggested = std::max(suggested, s.maxChunk + 8);
        // Frame streams are rated by their largest chunk so far: 144000 bytes at 25/1 give 3600000
        // per second. Block streams use their fixed rate: 4 * 192000 / 4 = 192000.
        if (s.info.sampleSize == 0)
            maxBytesPerSec +=
                uint32_t(uint64_t(s.maxChunk) * s.info.rate / std::max<uint32_t>(1, s.info.scale));
        else
            maxBytesPerSec += uint32_t(uint64_t(s.info.sampleSize) * s.info.rate /
                                       std::max<uint32_t>(1, s.info.scale));
    }
    // Without a video stream the frame period and picture size stay 0. With one, half the rate is
    // added before the division to round: 1001/30000 gives 33367 microseconds.
    const Stream* video = mainVideo_ >= 0 ? &streams_[size_t(mainVideo_)] : nullptr;
    Le w{b};
    // dwMicroSecPerFrame from the main video stream's time base.
    w.u32(video ? uint32_t((uint64_t(video->info.scale) * 1000000 + video->info.rate / 2) /
                           std::max<uint32_t>(1, video->info.rate))
                : 0);
    w.u32(maxBytesPerSec);
    w.u32(0); // dwPaddingGranularity
    // The index flag only once there is one: a file cut short has none.
    w.u32((finished_ ? AVIF_HASINDEX : 0) | AVIF_TRUSTCKTYPE |
          (streams_.size() > 1 ? AVIF_ISINTERLEAVED : 0));
    w.u32(uint32_t(firstRiffFrames_)); // dwTotalFrames: the first RIFF only
    w.u32(0);                          // dwInitialFrames
    w.u32(uint32_t(streams_.size()));
    w.u32(suggested);
    w.u32(video ? uint32_t(video->info.width) : 0);
    w.u32(video ? uint32_t(uint16_t(video->info.height)) : 0);
    for (int i = 0; i < 4; ++i)
        w.u32(0); // dwReserved
}

void AviWriter::strhBytes(const Stream& s, uint8_t* h) {
    Le w{h};
    w.u32(s.info.type);
    w.u32(s.info.handler);
    w.u32(0); // dwFlags
    w.u16(0); // wPriority
    w.u16(0); // wLanguage
    w.u32(0); // dwInitialFrames
    w.u32(s.info.scale);
    w.u32(s.info.rate);
    w.u32(0);                 // dwStart
    // Frames for a stream with sample size 0, blocks for the others, in step with scale and rate.
    w.u32(uint32_t(s.units)); // dwLength: the whole stream, all RIFFs
    w.u32(s.maxChunk + 8);    // dwSuggestedBufferSize
    w.u32(0xFFFFFFFFu);       // dwQuality: default
    w.u32(s.info.sampleSize);
    w.u16(0); // rcFrame
    w.u16(0);
    w.u16(uint16_t(s.info.width));
    w.u16(uint16_t(s.info.height));
}

// Depends only on the chunk id and the number of closed parts, so begin() uses it for the empty
// index and patchSuperIndex for each update.
void AviWriter::superIndexHead(const Stream& s, uint8_t* b) {
    Le x{b};
    // Four 32-bit values: a 64-bit offset, a size and a duration.
    x.u16(4); // wLongsPerEntry
    x.u8(0);  // bIndexSubType
    x.u8(AVI_INDEX_OF_INDEXES);
    x.u32(uint32_t(s.super.size())); // nEntriesInUse
    x.u32(s.chunkId);
    x.u32(0); // dwReserved
    x.u32(0);
    x.u32(0);
}

// Entries before `from` are taken to be on disk already: closeRiff() passes the last one, finish()
// passes 0 to write them all.
bool AviWriter::patchSuperIndex(const Stream& s, size_t from) {
    uint8_t b[kSuperIndexHead];
    superIndexHead(s, b);
    if (!patch(s.indxPos + 8, b, sizeof b))
        return false;
    for (size_t i = from; i < s.super.size(); ++i) {
        uint8_t e[16];
        Le x{e};
        x.u64(s.super[i].offset);
        x.u32(s.super[i].size);
        x.u32(s.super[i].duration);
        // Entry 1 lies 8 + 24 + 16 = 48 bytes behind the chunk head.
        if (!patch(s.indxPos + 8 + kSuperIndexHead + 16 * i, e, sizeof e))
            return false;
    }
    return true;
}

bool AviWriter::patch(uint64_t pos, const void* data, size_t size) {
    if (failed_)
        return false;
    if (!out_.patch(pos, data, size)) {
        failed_ = true;
        return false;
    }
    return true;
}

void AviWriter::patchRiffSizes() {
    // Both sizes run up to the current end, less the 8 bytes of each head. The movi list is the
    // last thing in the open RIFF, so the two end together.
    patch32(moviPos_ + 4, uint32_t(pos_ - moviPos_ - 8));
    patch32(riffPos_ + 4, uint32_t(pos_ - riffPos_ - 8));
}

bool AviWriter::patchHeaders() {
    // Sized for the largest header and reused for the smaller ones.
    uint8_t b[kDmlhSize];
    avihBytes(b);
    patch(avihPos_, b, kAvihSize);
    for (const auto& s : streams_) {
        strhBytes(s, b);
        patch(s.strhPos, b, kStrhSize);
    }
    const Stream* video = mainVideo_ >= 0 ? &streams_[size_t(mainVideo_)] : nullptr;
    patch32(dmlhPos_, video ? uint32_t(video->frames) : 0); // dmlh.dwTotalFrames: every RIFF
    return !failed_;
}

// Leaves the indexes alone: they are written only when a RIFF closes.
bool AviWriter::refresh() {
    patchRiffSizes();
    return patchHeaders();
}

// In seconds. A frame at 25/1 lasts 0.04; 7680 bytes of audio in 4-byte blocks at 192000/4 are
// 1920 blocks, also 0.04.
double AviWriter::chunkDuration(const Stream& s, size_t size) const {
    if (s.info.sampleSize == 0)
        return double(s.info.scale) / double(s.info.rate);
    return double(size / s.info.sampleSize) * double(s.info.scale) / double(s.info.rate);
}

bool AviWriter::writeChunk(int stream, const uint8_t* data, size_t size, bool keyFrame) {
    if (!begun_ || finished_ || failed_ || stream < 0 || size_t(stream) >= streams_.size())
        return false;
    // Only full interleaving reorders, and only between several streams; otherwise chunks are
    // written in order of arrival.
    if (interleave_ != AviInterleave::Full || streams_.size() < 2)
        return emit(stream, data, size, keyFrame);

    Stream& s = streams_[size_t(stream)];
    // The ring gets its slots at first use. They are reused afterwards, and their buffers keep the
    // memory they have grown to.
    if (s.held.size() < kMaxHeld)
        s.held.resize(kMaxHeld);
    if (s.heldCount == kMaxHeld && !flushHeld(false))
        return false;
    if (s.heldCount == kMaxHeld) {
        // Still full: the other streams have nothing; let the oldest go.
        Held& h = s.held[s.heldHead];
        // Here the bound on memory wins over the time order: this chunk may precede an earlier one
        // that another stream delivers later.
        if (!emit(stream, h.data.data(), h.data.size(), h.key))
            return false;
        s.heldHead = (s.heldHead + 1) % kMaxHeld;
        --s.heldCount;
    }
    // First free slot of the ring: with the head at 62 and 3 held, (62 + 3) % 64 is 1.
    Held& h = s.held[(s.heldHead + s.heldCount) % kMaxHeld];
    // Copied, because the caller may reuse its buffer as soon as this call returns.
    h.data.assign(data, data + size);
    h.key = keyFrame;
    // The time comes from the durations of the stream's own chunks, not from sample times; the
    // empty chunks of a gap count as whole frames and so keep the streams aligned.
    h.time = s.nextTime;
    s.nextTime += chunkDuration(s, size);
    ++s.heldCount;
    return flushHeld(false);
}

// Writes held chunks in time order while every stream has one waiting (or all of them
// when the file is being closed).
bool AviWriter::flushHeld(bool all) {
    for (;;) {
        int best = -1;
        for (size_t i = 0; i < streams_.size(); ++i) {
            const Stream& s = streams_[i];
            // A stream with nothing waiting could still deliver an earlier chunk, so nothing may
            // be written yet, except when the file is being closed.
            if (s.heldCount == 0) {
                if (!all)
                    return true;
                continue;
            }
            // Strictly earlier, so that at equal times the lower stream number goes first.
            if (best < 0 || s.held[s.heldHead].time <
                                streams_[size_t(best)].held[streams_[size_t(best)].heldHead].time)
                best = int(i);
        }
        if (best < 0)
            return true;
        Stream& s = streams_[size_t(best)];
        Held& h = s.held[s.heldHead];
        if (!emit(best, h.data.data(), h.data.size(), h.key))
            return false;
        // The slot is given up only after its chunk has been written, since emit() reads from its
        // buffer.
        s.heldHead = (s.heldHead + 1) % kMaxHeld;
        --s.heldCount;
    }
}

bool AviWriter::writeFrameAt(int stream, int64_t frameIndex, const uint8_t* data, size_t size,
                             bool keyFrame) {
    if (!begun_ || finished_ || failed_ || stream < 0 || size_t(stream) >= streams_.size())
        return false;
    Stream& s = streams_[size_t(stream)];
    // Held chunks already have their places in the stream, so they count as well; otherwise full
    // interleaving would fill gaps that do not exist.
    const uint64_t queued = s.frames + s.heldCount;
    // A missing frame becomes an empty chunk, which keeps later frames at their time. With 10
    // queued and index 12, two empty chunks go first. An index already passed fills nothing, and
    // the frame is appended as the next one.
    for (int64_t i = int64_t(queued); i < frameIndex; ++i) {
        if (!writeChunk(stream, nullptr, 0, false))
            return false;
    }
    return writeChunk(stream, data, size, keyFrame);
}

// What closing the RIFF now would add. One stream with 99 entries and one more to come needs 8 +
// 24 + 800 bytes for its index, and 8 + 1600 for idx1 in the first RIFF.
uint64_t AviWriter::indexBytesPending(size_t extraPerStream) const {
    uint64_t n = 0;
    for (const auto& s : streams_)
        n += 8 + kStdIndexHead + 8 * (s.entries.size() + extraPerStream);
    if (riffCount_ == 1)
        n += 8 + 16 * (idx1_.size() + extraPerStream);
    return n;
}

bool AviWriter::emit(int stream, const uint8_t* data, size_t size, bool key) {
    Stream& s = streams_[size_t(stream)];
    const size_t padded = size + (size & 1);
    // Start a new RIFF when this chunk and the indexes would pass the limit; a RIFF always
    // takes at least one chunk, and the super-index has a fixed number of slots.
    const bool hasChunks = std::any_of(streams_.begin(), streams_.end(),
                                       [](const Stream& t) { return !t.entries.empty(); });
    if (hasChunks && pos_ - riffPos_ + 8 + padded + indexBytesPending(1) > riffLimit_) {
        // Closing this part takes one slot and the part to be opened will need another, so the
        // last slot must still be free after the close.
        bool room = true;
        for (const auto& t : streams_)
            room = room && t.super.size() + 1 < size_t(SuperIndexEntries);
        // Past the last part the super-index can list, the file would outgrow what its
        // indexes and 32-bit RIFF sizes can describe: refuse rather than write a file
        // that does not play.
        if (!room) {
            failed_ = true;
            return false;
        }
        // The order matters: closeRiff() uses the start positions of the old part, which
        // openRiff() overwrites.
        if (!closeRiff() || !openRiff())
            return false;
    }

    uint8_t head[8];
    Le w{head};
    w.u32(s.chunkId);
    w.u32(uint32_t(size));
    static const uint8_t pad = 0;
    // Head, data and padding go out in one append, so an output with gathered writes needs a
    // single call per chunk.
    const void* parts[3] = {head, data, &pad};
    const size_t sizes[3] = {8, size, size & 1};
    if (failed_)
        return false;
    // Taken only now, as the chunk may just have moved into a new RIFF.
    const uint64_t chunkPos = pos_;
    if (!out_.append(parts, sizes, 3)) {
        failed_ = true;
        return false;
    }
    pos_ += 8 + padded;

    // The standard index points at the data, behind the chunk head, and marks a frame that is not
    // a key frame with the top bit of its size.
    s.entries.push_back({chunkPos + 8, uint32_t(size) | (key ? 0u : 0x80000000u)});
    if (riffCount_ == 1) {
        // The old index points at the chunk head instead, counted from the 'movi' id: the first
        // chunk of the file gets offset 4.
        idx1_.push_back({s.chunkId, key ? AVIIF_KEYFRAME : 0u, uint32_t(chunkPos - (moviPos_ + 8)),
                         uint32_t(size)});
        if (stream == mainVideo_)
            ++firstRiffFrames_;
    }
    ++s.frames;
    // An empty chunk of a frame stream still counts as one frame; 7680 bytes in 4-byte blocks
    // count as 1920.
    const uint64_t units = s.info.sampleSize ? size / s.info.sampleSize : 1;
    s.units += units;
    s.riffUnits += units;
    s.maxChunk = std::max(s.maxChunk, uint32_t(size));
    // Once per second of any stream's media: what a reader of a file cut short needs.
    const double t = double(s.units) * double(s.info.scale) / double(s.info.rate);
    // The stream furthest ahead sets the pace for all: at 3.2 s the next update is due at 4.
    if (t >= nextRefresh_) {
        nextRefresh_ = std::floor(t) + 1;
        return refresh();
    }
    return true;
}

bool AviWriter::writeStdIndexes() {
    for (size_t i = 0; i < streams_.size(); ++i) {
        Stream& s = streams_[i];
        // A stream silent in this part gets neither an index nor a super-index entry for it.
        if (s.entries.empty())
            continue;
        // Offsets in a standard index are 32-bit from a base: the movi list of this RIFF.
        const uint64_t base = moviPos_;
        const uint64_t ixPos = pos_;
        const uint32_t payload = uint32_t(kStdIndexHead + 8 * s.entries.size());
        putChunkHead(s.indexId, payload);
        uint8_t h[kStdIndexHead];
        Le w{h};
        w.u16(2); // wLongsPerEntry
        w.u8(0);  // bIndexSubType
        w.u8(AVI_INDEX_OF_CHUNKS);
        w.u32(uint32_t(s.entries.size()));
        w.u32(s.chunkId);
        w.u64(base);
        w.u32(0);
        put(h, sizeof h);
        // Entries are gathered in blocks of 512, 4 KiB each, to keep the number of writes low; the
        // put after the loop writes the remainder.
        uint8_t block[8 * 512];
        size_t n = 0;
        for (const Entry& e : s.entries) {
            Le b{block + 8 * n};
            b.u32(uint32_t(e.offset - base));
            b.u32(e.size);
            if (++n == 512) {
                put(block, 8 * n);
                n = 0;
            }
        }
        put(block, 8 * n);
        // The entry covers the whole index chunk with its head, and its duration is this part's
        // units only. It must be taken before riffUnits is reset.
        s.super.push_back({ixPos, payload + 8, uint32_t(s.riffUnits)});
        // Empty lists also tell emit() that the next RIFF has no chunk yet and must accept one.
        s.entries.clear();
        s.riffUnits = 0;
    }
    return !failed_;
}

bool AviWriter::writeIdx1() {
    putChunkHead(kIdx1, uint32_t(16 * idx1_.size()));
    uint8_t block[16 * 256];
    size_t n = 0;
    for (const Idx1Entry& e : idx1_) {
        Le b{block + 16 * n};
        b.u32(e.id);
        b.u32(e.flags);
        b.u32(e.offset);
        b.u32(e.size);
        if (++n == 256) {
            put(block, 16 * n);
            n = 0;
        }
    }
    put(block, 16 * n);
    idx1_.clear();
    // Later RIFFs have no idx1, so its memory is given back.
    idx1_.shrink_to_fit();
    return !failed_;
}

bool AviWriter::closeRiff() {
    // The standard indexes lie inside movi and idx1 behind it, still inside the RIFF. So the movi
    // size is patched between the two and the RIFF size last.
    writeStdIndexes();
    patch32(moviPos_ + 4, uint32_t(pos_ - moviPos_ - 8));
    if (riffCount_ == 1)
        writeIdx1();
    patch32(riffPos_ + 4, uint32_t(pos_ - riffPos_ - 8));
    // The super-indexes list the parts closed so far.
    for (const auto& s : streams_) {
        if (!s.super.empty())
            patchSuperIndex(s, s.super.size() - 1);
    }
    return !failed_;
}

bool AviWriter::openRiff() {
    // Continuation parts hold only a movi list; the headers of the first RIFF serve the whole
    // file.
    riffPos_ = pos_;
    putChunkHead(kRIFF, 0);
    uint8_t four[4];
    Le{four}.u32(kAVIX);
    put(four, 4);
    moviPos_ = pos_;
    putChunkHead(kLIST, 0);
    Le{four}.u32(kMovi);
    put(four, 4);
    ++riffCount_;
    return !failed_;
}

bool AviWriter::finish() {
    // A second call does nothing and repeats the outcome; a writer that never began reports
    // failure.
    if (!begun_ || finished_)
        return !failed_ && begun_;
    // Set before the headers are rewritten, as it turns on the index flag in avih; it also makes
    // writeChunk and writeFrameAt refuse further data.
    finished_ = true;
    // Held chunks have to be written before the last RIFF closes, or they would be missing from
    // its indexes.
    flushHeld(true);
    closeRiff();
    if (failed_)
        return false;
    // After the close, so that lengths and frame counts cover every chunk.
    patchHeaders();
    for (const auto& s : streams_) {
        if (!s.info.format.empty())
            patch(s.strfPos, s.info.format.data(), s.info.format.size());
        patchSuperIndex(s, 0);
    }
    return !failed_;
}

} // namespace ds
