// Windows Media file writing on libavformat's asf muxer with the wmv2 and wmav2 encoders,
// independent of the filter graph. The picture is scaled and the sound resampled to what
// the settings ask; the audio and video inputs may be fed from two threads.
//
// Threads: open() and close() from one thread, never while a write runs; writeVideo from
// one thread and writeAudio from one, which may be another (the muxer is shared under
// muxLock_); error() after open() or close(); writeErrno() on any thread.
#pragma once

#include "platform/ds/filters/AsfSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct AVFormatContext;

namespace ds {

// The shape of the pictures and sound handed to the writer.
struct TAsfVideoInput {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 3; // 3: B,G,R; 4: B,G,R,x
    bool bottomUp = true;
    int stride = 0; // 0: width × bytesPerPixel padded to 4
};

struct TAsfAudioInput {
    int sampleRate = 0;
    int channels = 0; // 16-bit interleaved samples
};

class TAsfFile {
public:
    TAsfFile();
    ~TAsfFile();
    TAsfFile(const TAsfFile&) = delete;
    TAsfFile& operator=(const TAsfFile&) = delete;

    // Creates the file with the streams of `settings`; an input is needed for each stream
    // the settings hold and ignored otherwise. False with error() set on any failure; the
    // partly written file is removed then.
    bool open(const std::string& path, const TAsfSettings& settings, const TAsfVideoInput* video,
              const TAsfAudioInput* audio);
    // Writes the index and the final header and closes the file. False when the file
    // could not be completed; after a failed write (a full disk) the file ends at its last
    // whole data packet, so that every frame it holds decodes.
    bool close();
    bool isOpen() const;

    // One picture shown at `time` (100 ns). Pictures that fall in a frame slot already
    // written are skipped, so the file keeps the rate of its settings.
    bool writeVideo(const uint8_t* picture, int64_t time);
    // `frames` sample frames starting at `time` (100 ns); the first call sets where the
    // sound starts, later ones follow on without gaps.
    bool writeAudio(const int16_t* pcm, int frames, int64_t time);

    const std::string& error() const { return error_; }
    // The errno of the first write to the file that failed (ENOSPC for a full disk), 0
    // while none has.
    int writeErrno() const { return writeErrno_; }
    int64_t videoFramesWritten() const;
    int64_t audioFramesWritten() const;

private:
    struct Stream;
    struct VideoStream;
    struct AudioStream;
    bool fail(const std::string& what);
    bool writePackets(Stream& s);
    // True for a libavformat result that is not an error; keeps the errno of a failed write.
    bool written(int result);
    // Cuts the closed file after its last whole data packet: a packet cut short by a failed
    // write spoils the frame it carries.
    bool keepWholePackets();

    AVFormatContext* fmt_ = nullptr;
    std::unique_ptr<VideoStream> video_;
    std::unique_ptr<AudioStream> audio_;
    std::mutex muxLock_; // the muxer is shared by both inputs
    std::string path_;
    std::string error_;
    std::atomic<int> writeErrno_{0};
    int64_t dataStart_ = 0;  // offset of the first data packet
    int64_t packetSize_ = 0; // bytes per data packet, 0 when unknown
};

} // namespace ds
