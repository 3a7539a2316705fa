// OpenDML AVI writer used by the AVI multiplexer: a first 'RIFF AVI ' followed by 'RIFF
// AVIX' extensions, 'indx' super-indexes over per-RIFF 'ix##' standard indexes, 'dmlh',
// and 'idx1' for the first RIFF. The headers are real from the start and kept current once
// per second of media, so a file cut short stays readable; finish() makes them exact.
//
// Threads: an AviWriter and its output have one caller at a time. The multiplexer calls
// them under its write lock: begin() and finish() from the state thread, the chunks from
// its inputs' streaming threads. The stream descriptions are made on any thread.
#pragma once

#include "platform/ds/core/Guid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ds {

// Where the file goes: sequential writes plus in-place patches of what was written before.
class AviOutput {
public:
    virtual ~AviOutput() = default;
    // Appends at the end of what was written so far.
    virtual bool append(const void* data, size_t size) = 0;
    // Appends several pieces in one go (chunk head, payload, pad byte).
    virtual bool append(const void* const* parts, const size_t* sizes, int count);
    // Overwrites bytes already written.
    virtual bool patch(uint64_t offset, const void* data, size_t size) = 0;
};

// A file on disk, opened (created or truncated) by open(), closed by close().
class AviFileOutput : public AviOutput {
public:
    AviFileOutput() = default;
    ~AviFileOutput() override;
    AviFileOutput(const AviFileOutput&) = delete;
    AviFileOutput& operator=(const AviFileOutput&) = delete;

    bool open(const std::string& path);
    bool close();
    bool isOpen() const { return fd_ >= 0; }

    bool append(const void* data, size_t size) override;
    bool append(const void* const* parts, const size_t* sizes, int count) override;
    bool patch(uint64_t offset, const void* data, size_t size) override;

private:
    int fd_ = -1;
};

struct AviStreamInfo {
    uint32_t type = 0;    // strh.fccType: 'vids', 'auds' or 'iavs'
    uint32_t handler = 0; // strh.fccHandler ('dvsd' for DV)
    uint32_t scale = 1;   // strh.dwScale / dwRate is the duration of one unit
    uint32_t rate = 25;
    uint32_t sampleSize = 0; // 0: one chunk is one unit (video); else bytes per unit (audio)
    int16_t width = 0;       // rcFrame, and avih's frame size for the first video stream
    int16_t height = 0;
    std::vector<uint8_t> format; // strf payload: BITMAPINFOHEADER, WAVEFORMATEX or DVINFO
};

// Stream descriptions for the formats the recordings use.
// DV type 2 video: 'vids'/'dvsd', BITMAPINFOHEADER with biSizeImage of one frame.
AviStreamInfo aviDvVideoStream(bool pal);
// PCM sound: 'auds', WAVEFORMATEX tag 1.
AviStreamInfo aviPcmStream(uint32_t rate, uint16_t channels, uint16_t bits);
// Any sound from its WAVEFORMATEX bytes (PCM, MP3 tag 0x55...): one unit per block.
AviStreamInfo aviAudioStream(const std::vector<uint8_t>& waveFormatEx);
// DV type 1: one 'iavs'/'dvsd' stream whose format is the DVINFO of the first frame.
AviStreamInfo aviDvInterleavedStream(const uint8_t* firstFrame);
// The DVINFO bytes of a frame (eight little-endian DWORDs).
std::vector<uint8_t> aviDvInfo(const uint8_t* frame);

enum class AviInterleave {
    None,    // chunks written as they come, for single-stream files
    Capture, // chunks written as they come, in arrival order
    Full,    // chunks held back and written in time order across the streams
};

class AviWriter {
public:
    static constexpr uint64_t DefaultRiffLimit = uint64_t(1) << 30;
    // RIFF parts a stream's super-index can list: 1024 parts of 1 GiB, some 80 hours of DV.
    static constexpr int SuperIndexEntries = 1024;

    explicit AviWriter(AviOutput& out);

    // Configuration, before begin().
    int addStream(const AviStreamInfo& info); // returns the stream number
    void setRiffLimit(uint64_t bytes) { riffLimit_ = bytes; }
    void setInterleave(AviInterleave mode) { interleave_ = mode; }
    // Capacity reserved up front so that indexing never allocates while streaming.
    void reserveEntries(size_t perStream) { reserve_ = perStream; }

    // Writes the headers with placeholders; false when the output fails.
    bool begin();

    // One chunk of a stream. For video and interleaved streams one chunk is one frame.
    // timeUnits is the chunk's start in the stream's units, used by full interleaving.
    bool writeChunk(int stream, const uint8_t* data, size_t size, bool keyFrame = true);

    // Writes the chunk as frame number frameIndex of the stream (counted from 0): any
    // frames missing before it are written as empty entries so the stream keeps its
    // duration. A frame index at or before the last one written is written in order.
    bool writeFrameAt(int stream, int64_t frameIndex, const uint8_t* data, size_t size,
                      bool keyFrame = true);

    // The strf payload may be filled in later (DVINFO from the first frame); the size is
    // fixed by begin(), after which the new bytes go straight to the file.
    bool setStreamFormat(int stream, const std::vector<uint8_t>& format);

    // Flushes held chunks, writes the indexes and back-patches every header field.
    bool finish();

    bool failed() const { return failed_; }
    int riffCount() const { return riffCount_; }
    uint64_t framesWritten(int stream) const;
    uint64_t bytesWritten() const { return pos_; }

private:
    struct Entry {
        uint64_t offset; // of the chunk's payload in the file
        uint32_t size;   // payload size, bit 31 set for a non-key frame
    };
    struct SuperEntry {
        uint64_t offset;
        uint32_t size;
        uint32_t duration;
    };
    struct Held {
        std::vector<uint8_t> data;
        bool key;
        double time;
    };
    struct Stream {
        AviStreamInfo info;
        uint32_t chunkId = 0;
        uint32_t indexId = 0;
        uint64_t strhPos = 0;
        uint64_t strfPos = 0;
        uint64_t indxPos = 0;
        uint64_t units = 0;  // total duration written, in stream units
        uint64_t frames = 0; // total chunks written
        uint64_t riffUnits = 0;
        uint32_t maxChunk = 0;
        std::vector<Entry> entries; // of the current RIFF
        std::vector<SuperEntry> super;
        // Full interleaving: chunks waiting to be written, as a ring over reusable buffers.
        std::vector<Held> held;
        size_t heldHead = 0;
        size_t heldCount = 0;
        double nextTime = 0;
    };
    struct Idx1Entry {
        uint32_t id;
        uint32_t flags;
        uint32_t offset;
        uint32_t size;
    };

    static constexpr size_t kZeros = 1024;
    static const uint8_t* zeros();

    bool put(const void* data, size_t size);
    bool putChunkHead(uint32_t id, uint32_t size);
    bool patch(uint64_t pos, const void* data, size_t size);
    bool patch32(uint64_t pos, uint32_t v);
    // Header payloads from what has been written so far.
    void avihBytes(uint8_t* b) const;
    static void strhBytes(const Stream& s, uint8_t* b);
    static void superIndexHead(const Stream& s, uint8_t* b);
    bool patchSuperIndex(const Stream& s, size_t from);
    // The sizes of the open RIFF and movi list as they stand.
    void patchRiffSizes();
    // avih, every strh and dmlh as they stand.
    bool patchHeaders();
    bool refresh();
    bool emit(int stream, const uint8_t* data, size_t size, bool key);
    bool flushHeld(bool all);
    bool openRiff();
    bool closeRiff();
    bool writeStdIndexes();
    bool writeIdx1();
    uint64_t indexBytesPending(size_t extraPerStream) const;
    double chunkDuration(const Stream& s, size_t size) const;

    AviOutput& out_;
    std::vector<Stream> streams_;
    uint64_t riffLimit_ = DefaultRiffLimit;
    AviInterleave interleave_ = AviInterleave::Capture;
    size_t reserve_ = 16384;
    bool begun_ = false;
    bool finished_ = false;
    bool failed_ = false;
    uint64_t pos_ = 0;
    uint64_t riffPos_ = 0; // of the current 'RIFF' head
    uint64_t moviPos_ = 0; // of the current 'LIST' head of 'movi'
    int riffCount_ = 0;
    uint64_t avihPos_ = 0;
    uint64_t dmlhPos_ = 0;
    uint64_t firstRiffFrames_ = 0; // video frames of the first RIFF (avih.dwTotalFrames)
    double nextRefresh_ = 1;       // media time (s) of the next header refresh
    int mainVideo_ = -1;
    std::vector<Idx1Entry> idx1_;
};

} // namespace ds
