// A tape that FFmpeg wrote, damaged as old tapes and bad captures are (stretches of frames
// cut short, packs zeroed, 50/60 bits that disagree, noise in the sound blocks), played by
// the virtual camcorder in both systems and recorded in every capture format: each file
// reads whole, every frame the deck can read is in it, and the others are counted as
// dropped where the status bar reads its count.
#include "../RecordingGraph.h"
#include "../output_files_tools.h"
#include "TapeDamage.h"
#include "capture/CaptureSources.h"
#include "filters/sv_Controlunit.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/SystemFilters.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

using namespace ds;
using damage::Damage;
using damage::damageTape;
using damage::makeTape;

namespace {

// Runs a program; its exit code and what it wrote on its error stream.
std::pair<int, std::string> runWithErrors(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {-1, "did not finish"};
    return {p.exitCode(), p.readAllStandardError().toStdString()};
}

std::string raw(const std::string& file, const char* stream, const char* format,
                const char* codec = "copy") {
    return outfiles::run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file),
                                    "-map", stream, "-c", codec, "-f", format, "-"});
}

int decodedFrames(const std::string& file) {
    return std::atoi(
        outfiles::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                  "-show_entries", "stream=nb_read_frames", "-of",
                                  "default=nw=1:nk=1", QString::fromStdString(file)})
            .c_str());
}

// One tape per system: true for 625/50, false for 525/60.
class DamagedTape : public outfiles::RecordingGraph<::testing::TestWithParam<bool>> {
protected:
    void TearDown() override {
        disconnect();
        framesPerdues = nullptr;
        unsetenv(virt::VirtualDVTapeVariable);
        RecordingGraph::TearDown();
    }
    void disconnect() {
        dm->fg.Stop();
        if (audio)
            audio->DisconnectSource(true);
        if (video)
            video->DisconnectSource(true);
        audio = nullptr;
        video = nullptr;
    }
    // The camcorder playing the tape file, picture and sound in the preview.
    void connectTape(const std::string& tape) {
        setenv(virt::VirtualDVTapeVariable, tape.c_str(), 1);
        delete VideoDevices; // the camcorder opens its tape when its filter is made
        VideoDevices = new TCaptureDeviceList();
        VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
        dv = appareil(VideoDevices, virt::VirtualDVName);
        ASSERT_TRUE(dv);
        video = std::make_shared<TVideoSource>(dv, 1);
        ASSERT_TRUE(video->ConnectSource());
        audio = std::make_shared<TAudioSource>(dv, 1);
        ASSERT_TRUE(audio->ConnectSource());
    }
    // Plays the tape once through, as fast as the graph takes it, into the branch built,
    // and takes the branch out again as the main window's stop does. The dropped-frame
    // counts that the status bar shows, read the way it reads them.
    std::pair<int32_t, int32_t> recordOnce(int64_t frames, const std::vector<std::string>& before,
                                           bool type1,
                                           const std::function<void()>& whilePlaying = {}) {
        framesPerdues = nullptr;
        EXPECT_TRUE(SUCCEEDED(capBuilder->FindInterface(
            nullptr, nullptr, dv->SourceFilter->Filter(), framesPerdues)));
        EXPECT_TRUE(dm->lancerGraphe());
        int32_t dropped = 0, delivered = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (framesPerdues && std::chrono::steady_clock::now() < end) {
            framesPerdues->GetNumDropped(&dropped);
            framesPerdues->GetNumNotDropped(&delivered);
            if (dropped + delivered >= frames)
                break;
            if (whilePlaying)
                whilePlaying();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last frame's way down
        dm->fg.Stop();
        if (framesPerdues) {
            framesPerdues->GetNumDropped(&dropped);
            framesPerdues->GetNumNotDropped(&delivered);
        }
        if (type1)
            dv->KillMuxGraph();
        retirerBranche(before);
        return {dropped, delivered};
    }

    std::shared_ptr<TCaptureDevice> dv;
};

} // namespace

TEST_P(DamagedTape, EveryFormatRecordsWhatTheDeckCanReadAndCountsTheRest) {
    enum Kind { DVFrames, Picture, Sound };
    struct Format {
        const char* name;
        bool (Tdm::*build)(const std::string&); // null: the camcorder's own type 1 branch
        Kind kind;
        bool ownSound; // the splitter's sound, sample for sample
        double rate;   // pictures a second the format keeps, 0 for the source's
    } formats[] = {
        {"dv1.avi", nullptr, DVFrames, false, 0},
        {"dv2.avi", &Tdm::construireGrapheDV2Natif, DVFrames, true, 0},
        {"natif.avi", &Tdm::construireGrapheAviNatif, DVFrames, true, 0},
        {"recomp.avi", &Tdm::construireGrapheDV2Recomp, Picture, false, 0},
        {"film.wmv", &Tdm::construireGrapheWmv, Picture, false, 25}, // the profile's rate
        {"divx.avi", &Tdm::construireGrapheDivx, Picture, false, 0},
        {"son.wav", &Tdm::construireGrapheWav, Sound, true, 0},
        {"son.mp3", &Tdm::construireGrapheMp3, Sound, false, 0},
    };
    virt::DVScript().realTime = false;
    pDefaultProfil->Value = true;
    pProfileWmv->Value = 2; // "Low"
    const bool pal = GetParam();
    {
        const std::string tape = home.home() + (pal ? "/pal.dv" : "/ntsc.dv");
        ASSERT_TRUE(makeTape(tape, pal));
        const Damage damage = damageTape(tape);
        const int64_t onTape = int64_t(damage.readable.size()) + damage.unreadable;
        const int readable = int(damage.readable.size());
        const double fps = pal ? 25 : 30000.0 / 1001;
        // The sound of every readable frame, the damaged ones as silence in their place;
        // what a reader of the frames themselves finds, without the damaged ones.
        size_t samples = 0, undamaged = 0;
        for (int i = 0; i < readable; ++i) {
            const size_t own = size_t(dv::audioInfo(damage.readable[size_t(i)].data()).samples);
            samples += damage.silent[size_t(i)] ? size_t(dv::samplesForFrame(pal, 48000, i)) : own;
            undamaged += damage.silent[size_t(i)] ? 0 : own;
        }
        virt::DVScript().frameLimit = onTape; // once through the tape, then the end
        connectTape(tape);
        std::string allReadable;
        for (const auto& f : damage.readable)
            allReadable.append(f.begin(), f.end());

        for (const Format& fmt : formats) {
            SCOPED_TRACE(fmt.name);
            const std::string file = home.home() + "/" + (pal ? "pal-" : "ntsc-") + fmt.name;
            const auto before = noms();
            ASSERT_TRUE(fmt.build ? (dm->*fmt.build)(file) : dv->BuildMuxGraph(file));
            const auto [dropped, delivered] = recordOnce(onTape, before, !fmt.build);
            // The status bar's count: the frames the deck could not read, and no other.
            EXPECT_EQ(dropped, damage.unreadable);
            EXPECT_EQ(delivered, readable);

            // The whole file decodes.
            const auto [code, errors] =
                runWithErrors("ffmpeg", {"-nostdin", "-v", "error", "-i",
                                         QString::fromStdString(file), "-f", "null", "-"});
            EXPECT_EQ(code, 0) << errors;
            int inFile = 0;
            if (fmt.kind == DVFrames) {
                // Every readable frame, damaged packs and sound included, as it stands.
                const std::string frames = raw(file, "0:v", "rawvideo");
                inFile = int(frames.size() / dv::frameSize(damage.readable[0].data()));
                EXPECT_EQ(frames, allReadable);
            } else if (fmt.kind == Picture) {
                inFile = decodedFrames(file);
                const double kept = fmt.rate > 0 ? std::min(1.0, fmt.rate / fps) : 1.0;
                EXPECT_GE(inFile, int((readable - 2) * kept)); // an encoder may hold its last
                EXPECT_LE(inFile, int(onTape));
            } else {
                const std::string pcm = raw(file, "0:a", "s16le", "pcm_s16le");
                inFile = int(double(pcm.size()) / (48000 * 4) * fps + 0.5);
                EXPECT_GE(pcm.size(), samples * 4);
            }
            const std::string pcm = raw(file, "0:a", "s16le", "pcm_s16le");
            if (fmt.ownSound) {
                EXPECT_EQ(pcm.size(), samples * 4);
            } else if (fmt.build) {
                // Encoded again: as long, give or take a frame; the sound encoder of Windows
                // Media files keeps back about an eighth of a second, damaged tape or not.
                const size_t slack = fmt.rate > 0 ? 9600 : 1920;
                EXPECT_GE(pcm.size(), (samples - slack) * 4);
            } else { // type 1 keeps the frames, which the reader decodes itself
                EXPECT_GE(pcm.size(), undamaged * 4);
            }
            std::printf("%s %s: %lld frames on the tape, %d unreadable, %d with damaged "
                        "sound, %d in the file, %d shown as dropped\n",
                        pal ? "625/50" : "525/60", fmt.name, static_cast<long long>(onTape),
                        damage.unreadable, damage.soundDamaged, inFile, dropped);
            auto after = noms(), expected = before;
            std::sort(after.begin(), after.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(after, expected);
        }

        // Image by image: a snapshot asked for again and again while the tape plays; each
        // admitted picture is one the deck could read, as it stands.
        SCOPED_TRACE("images.avi");
        const std::string file = home.home() + (pal ? "/pal-images.avi" : "/ntsc-images.avi");
        const auto before = noms();
        ASSERT_TRUE(dm->construireGrapheImageParImage(file, [](const std::string& nom) {
            Tdm::terminerImageParImage(nom, dm->imagesAdmises());
        }));
        const auto [dropped, delivered] =
            recordOnce(onTape, before, false, [] { controlFiltre->Armed = true; });
        EXPECT_EQ(dropped, damage.unreadable);
        EXPECT_EQ(delivered, readable);
        const auto [code, errors] =
            runWithErrors("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file),
                                     "-f", "null", "-"});
        EXPECT_EQ(code, 0) << errors;
        const std::string frames = raw(file, "0:v", "rawvideo");
        const size_t size = dv::frameSize(damage.readable[0].data());
        ASSERT_EQ(frames.size() % size, 0u);
        EXPECT_GE(frames.size() / size, 1u);
        for (size_t i = 0; i < frames.size(); i += size)
            EXPECT_NE(allReadable.find(frames.substr(i, size)), std::string::npos) << i / size;
        std::printf("%s images.avi: %lld frames on the tape, %d unreadable, %zu snapshots in the "
                    "file, %d shown as dropped\n",
                    pal ? "625/50" : "525/60", static_cast<long long>(onTape), damage.unreadable,
                    frames.size() / size, dropped);
        disconnect();
    }
}

INSTANTIATE_TEST_SUITE_P(BothSystems, DamagedTape, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Pal" : "Ntsc";
                         });
