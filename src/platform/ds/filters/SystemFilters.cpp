// The list of system filters: each library's filters register through one explicit
// call here, in the order their registrations should be preferred at equal merit.
#include "platform/ds/filters/SystemFilters.h"

#include "platform/ds/filters/AsfWriter.h"
#include "platform/ds/filters/AviMux.h"
#include "platform/ds/filters/DVMuxer.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/ds/filters/DVVideoDecoder.h"
#include "platform/ds/filters/DVVideoEncoder.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/VideoDecompressor.h"

#include <mutex>

namespace ds {

void RegisterSystemFilters() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterInfiniteTee();
        RegisterColorConverter();
        RegisterAcmWrapper();
        RegisterFileWriter();
        RegisterSampleGrabber();
        RegisterVideoRenderer();
        RegisterAudioRenderer();
        RegisterDVSplitter();
        RegisterDVVideoDecoder();
        RegisterDVVideoEncoder();
        RegisterDVMuxer();
        RegisterAviMux();
        RegisterAsfWriter();
        RegisterMp3EncoderFilter();
        RegisterMpeg4Compressors();
        RegisterVideoDecompressors();
    });
}

} // namespace ds
