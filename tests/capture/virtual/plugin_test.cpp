// The capture plug-in host: the files of the plug-in folder it refuses and why, the plug-in
// it refuses at its device's creation, the device a plug-in serves in the device list, the
// calls a plug-in gets over its device's life, the results of its recording's calls, and the
// sample plug-in recording its card's native MPEG, split and stopped, or failing to open
// its file.
#include "VirtualEngine.h"

#include "capture/Plugin.h"

#include <QProcess>
#include <QStringList>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace ds;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> journal;
}

// What the recording test plug-in calls at each of its entry points, and what it is told.
extern "C" void journalPlugin(const char* appel) {
    journal.emplace_back(appel);
}
extern "C" {
bool sourcePluginRefusee = false;
HRESULT resultatMuxPlugin = S_OK;
}

namespace {

std::string copier(const std::string& plugin, const fs::path& dossier) {
    const fs::path cible = dossier / (plugin + ".psv");
    fs::copy_file(fs::path(STROVIA_TEST_PLUGINS) / (plugin + ".psv"), cible,
                  fs::copy_options::overwrite_existing);
    return cible.string();
}

// ffprobe's codec and count of decoded frames of a file's first stream of a kind ("v", "a").
std::pair<std::string, int> sonder(const std::string& fichier, const char* flux = "v") {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", QString(flux) + ":0",
                        "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0",
                        QString::fromStdString(fichier)});
    p.waitForFinished(20000);
    const QStringList champs =
        QString(p.readAllStandardOutput()).trimmed().split(',', Qt::SkipEmptyParts);
    if (p.exitCode() != 0 || champs.size() != 2)
        return {"", -1};
    return {champs[0].toStdString(), champs[1].toInt()};
}

// What ffmpeg complains of when it decodes the whole file.
std::string erreursDecodage(const std::string& fichier) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(fichier), "-f", "null", "-"});
    p.waitForFinished(20000);
    return QString(p.readAllStandardError()).toStdString();
}

std::vector<uint8_t> lire(const std::string& fichier) {
    std::ifstream f(fichier, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Offset of the first start code of that kind, or -1.
long codeDeDebut(const std::vector<uint8_t>& d, uint8_t code) {
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code)
            return long(i);
    return -1;
}

} // namespace

class PluginTest : public VirtualEngine {
protected:
    void SetUp() override {
        VirtualEngine::SetUp();
        journal.clear();
        sourcePluginRefusee = false;
        resultatMuxPlugin = S_OK;
        PluginList = new TpluginList();
        dossier = fs::path(home.root()) / "plugins";
        fs::create_directories(dossier);
    }
    void TearDown() override {
        // The plug-ins go last, once nothing holds their objects.
        VirtualEngine::TearDown();
        delete PluginList;
        PluginList = nullptr;
    }
    std::shared_ptr<TCaptureDevice> mpeg() { return appareil(VideoDevices, virt::VirtualMpegName); }

    fs::path dossier;
};

TEST_F(PluginTest, FilesThatAreNotLoadablePluginsAreRefusedWithTheirReason) {
    test::TempHome::writeFile((dossier / "texte.psv").string(), "pas une bibliothèque\n");
    test::TempHome::writeFile((dossier / "vide.psv").string(), "");
    test::TempHome::writeFile((dossier / "lisez-moi.txt").string(), "autre chose");
    fs::create_directory(dossier / "dossier.psv");
    ASSERT_EQ(::mkfifo((dossier / "fifo.psv").c_str(), 0600), 0);
    for (const char* p : {"no_version", "bad_version", "undefined", "no_name", "long_name"})
        copier(p, dossier);
    // Without its final separator, as the folder dialog gives it.
    pPluginsDir->Value = dossier.string();
    ScanPlugins();

    std::map<std::string, std::string> refus;
    for (const TpluginRefuse& r : GetPluginList()->Refuses())
        refus[fs::path(r.FileName).filename().string()] = r.Raison;
    EXPECT_EQ(refus.size(), 7u);
    EXPECT_EQ(refus["texte.psv"], "n'est pas une bibliothèque partagée");
    EXPECT_EQ(refus["vide.psv"], "fichier vide");
    EXPECT_EQ(refus["dossier.psv"], "n'est pas un fichier ordinaire");
    EXPECT_EQ(refus["fifo.psv"], "n'est pas un fichier ordinaire");
    EXPECT_EQ(refus["no_version.psv"], "point d'entrée pi_version absent");
    EXPECT_EQ(refus["bad_version.psv"],
              "interface de version " + std::to_string(PluginInterfaceVersion + 98) +
                  " au lieu de " + std::to_string(PluginInterfaceVersion));
    EXPECT_NE(refus["undefined.psv"].find("symboleQuePersonneNeDefinit"), std::string::npos)
        << refus["undefined.psv"];

    // Loadable: listed, the nameless one claiming nothing, the long name cut to 255
    // characters on a character boundary with its tab blanked.
    TpluginList* liste = GetPluginList();
    ASSERT_EQ(liste->Count(), 2);
    EXPECT_EQ(liste->GetPlugin(0).FileName, (dossier / "long_name.psv").string());
    const std::string& nom = liste->GetPlugin(0).DriverName;
    EXPECT_EQ(nom.substr(0, 9), "Long nom ");
    EXPECT_EQ(QString::fromStdString(nom).size(), 255);
    EXPECT_EQ(nom.size(), 256u);
    EXPECT_EQ(nom.substr(nom.size() - 3), "x\xc3\xa9");
    EXPECT_EQ(liste->GetPlugin(1).DriverName, "");
    EXPECT_EQ(liste->IndexOfDriverName(""), -1);
    EXPECT_THROW(liste->GetPlugin(2), std::out_of_range);
}

TEST_F(PluginTest, TheSamplePluginsDeviceIsNumberedOnceAndKeptAcrossRefreshes) {
    pPluginsDir->Value = std::string(STROVIA_PLUGINS) + "/";
    ScanPlugins();
    ASSERT_GE(GetPluginList()->IndexOfDriverName(virt::VirtualMpegName), 0);
    rafraichir();
    std::shared_ptr<TCaptureDevice> d = mpeg();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->DeviceKind, dkPlugIn);
    EXPECT_EQ(d->Number, 1);
    EXPECT_EQ(d->DisplayName, "MPEG virtuel");
    EXPECT_EQ(d->NbFluxVideo, 1);
    EXPECT_EQ(d->NbFluxAudio, 1);
    EXPECT_EQ(TVideoSource(d, 1).SourceName, "MPEG virtuel - Video");
    EXPECT_EQ(TAudioSource(d, 1).StreamKind, askPlugIn);
    for (int i = 0; i < 2; ++i) {
        rafraichir();
        EXPECT_EQ(mpeg(), d);
        EXPECT_EQ(d->Number, 1);
    }
    // Without the virtual devices the card is not there to be served.
    virt::MpegScript().present = false;
    rafraichir();
    EXPECT_FALSE(mpeg());
}

TEST_F(PluginTest, TheCallsComeInTheOrderOfTheDevicesLife) {
    copier("recorder", dossier);
    pPluginsDir->Value = dossier.string();
    ScanPlugins();
    EXPECT_EQ(journal, (std::vector<std::string>{"pi_version", "pi_drivername"}));

    journal.clear();
    rafraichir();
    EXPECT_EQ(journal,
              (std::vector<std::string>{"pi_version", "pi_drivername", "pi_friendlyname",
                                        "pi_create Strovia Virtual Video", "pi_sourcefilter",
                                        "pi_nbfluxvideo", "pi_nbfluxaudio"}));
    auto d = appareil(VideoDevices, virt::VirtualVideoName);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->DeviceKind, dkPlugIn);
    EXPECT_EQ(d->DisplayName, "Carte enregistreuse");
    EXPECT_EQ(d->NbFluxAudio, 1);

    journal.clear();
    auto video = std::make_shared<TVideoSource>(d, 1);
    auto son = std::make_shared<TAudioSource>(d, 1);
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_EQ(d->NativeFormat, fcAviNatif);
    EXPECT_EQ(d->MuxFormat, fcAucun); // a code the program does not know
    ASSERT_TRUE(son->ConnectSource());
    rafraichir(); // a known device: no call
    ASSERT_TRUE(dm->lancerGraphe());
    EXPECT_TRUE(attendreImages(2));
    EXPECT_TRUE(video->DisconnectSource(true)); // the sound keeps the source part
    EXPECT_TRUE(son->DisconnectSource(true));
    EXPECT_EQ(journal, (std::vector<std::string>{"pi_setsourcegraph", "pi_setvideograph 1",
                                                 "pi_setsourcegraph", "pi_setaudiograph 1",
                                                 "pi_killvideograph", "pi_killaudiograph",
                                                 "pi_killsourcegraph"}));

    // The card unplugged: the refresh drops the device, which goes with its last holder.
    journal.clear();
    ASSERT_TRUE(video->ConnectSource());
    virt::VideoScript().present = false;
    rafraichir();
    EXPECT_FALSE(appareil(VideoDevices, virt::VirtualVideoName));
    EXPECT_EQ(sourceVideo, nullptr);
    video.reset();
    son.reset();
    EXPECT_EQ(journal.back(), "pi_killsourcegraph");
    d.reset();
    EXPECT_EQ(journal,
              (std::vector<std::string>{"pi_setsourcegraph", "pi_setvideograph 1",
                                        "pi_killvideograph", "pi_killsourcegraph", "pi_destroy"}));
}

TEST_F(PluginTest, TheSamplePluginRecordsNativeMpegSplitAtASequenceHeader) {
    pPluginsDir->Value = std::string(STROVIA_PLUGINS);
    ScanPlugins();
    constexpr int Images = 50;
    virt::MpegScript().frameLimit = Images;
    rafraichir();
    auto d = mpeg();
    ASSERT_TRUE(d);
    auto video = std::make_shared<TVideoSource>(d, 1);
    auto son = std::make_shared<TAudioSource>(d, 1);
    ASSERT_TRUE(video->ConnectSource());
    ASSERT_TRUE(son->ConnectSource());
    EXPECT_EQ(video->StreamKind, vskMpeg2);
    EXPECT_EQ(d->NativeFormat, fcMpegNatif);
    EXPECT_EQ(d->MuxFormat, fcMpegNatif);
    EXPECT_EQ(VideoWidth, virt::MpegWidth);
    EXPECT_EQ(VideoHeight, virt::MpegHeight);

    const std::string a = home.root() + "/capture 1.mpg", b = home.root() + "/capture 2.mpg";
    ASSERT_TRUE(d->BuildMuxGraph(a));
    ASSERT_TRUE(dm->lancerGraphe());
    ASSERT_TRUE(attendreImages(20));
    // The split while it records: the next file from the next sequence header on.
    ASSERT_TRUE(d->BuildMuxGraph(b));
    ASSERT_TRUE(attendre([&] { return presentateur()->mailbox.Posted() >= Images - 2; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dm->fg.Stop();
    EXPECT_TRUE(d->KillMuxGraph());

    int total = 0;
    for (const std::string& f : {a, b}) {
        SCOPED_TRACE(f);
        const auto [codec, images] = sonder(f);
        EXPECT_EQ(codec, "mpeg2video");
        EXPECT_GT(images, 0);
        total += images;
        EXPECT_EQ(erreursDecodage(f), "");
        // The card's sound with it, as MPEG audio.
        const auto [codecSon, tramesSon] = sonder(f, "a");
        EXPECT_EQ(codecSon, "mp2");
        EXPECT_GT(tramesSon, 0);
        // Each file's stream opens with a sequence header, before any picture.
        const std::vector<uint8_t> octets = lire(f);
        const long sequence = codeDeDebut(octets, 0xB3), image = codeDeDebut(octets, 0x00);
        EXPECT_GE(sequence, 0);
        EXPECT_LT(sequence, image);
    }
    EXPECT_EQ(total, Images);
    EXPECT_TRUE(video->DisconnectSource(true));
    EXPECT_TRUE(son->DisconnectSource(true));
}

TEST_F(PluginTest, ASourcePartThatCannotBeBuiltFailsTheConnection) {
    copier("recorder", dossier);
    pPluginsDir->Value = dossier.string();
    ScanPlugins();
    rafraichir();
    auto d = appareil(VideoDevices, virt::VirtualVideoName);
    ASSERT_TRUE(d);
    sourcePluginRefusee = true;
    journal.clear();
    auto video = std::make_shared<TVideoSource>(d, 1);
    EXPECT_FALSE(video->ConnectSource());
    EXPECT_EQ(sourceVideo, nullptr);
    // No stream is asked of a source part that is not there.
    EXPECT_EQ(journal, (std::vector<std::string>{"pi_setsourcegraph", "pi_killvideograph",
                                                 "pi_killsourcegraph"}));
    // The device keeps its moniker: the next refresh still knows it.
    rafraichir();
    EXPECT_EQ(appareil(VideoDevices, virt::VirtualVideoName), d);
    sourcePluginRefusee = false;
    EXPECT_TRUE(video->ConnectSource());
}

TEST_F(PluginTest, APluginWithStreamCountsOutOfRangeIsRefusedAndTheNextOneServes) {
    // It sorts first and claims the same device.
    copier("bogus_counts", dossier);
    copier("recorder", dossier);
    pPluginsDir->Value = dossier.string();
    ScanPlugins();
    TpluginList* liste = GetPluginList();
    ASSERT_EQ(liste->Count(), 2);
    ASSERT_EQ(liste->IndexOfDriverName(virt::VirtualVideoName), 0);

    journal.clear();
    rafraichir();
    const std::vector<std::string> creation = {
        "pi_version",      "pi_drivername",  "pi_friendlyname", "pi_create Strovia Virtual Video",
        "pi_sourcefilter", "pi_nbfluxvideo", "pi_nbfluxaudio"};
    std::vector<std::string> attendu = creation;
    attendu.push_back("pi_destroy"); // the refused one lets its instance go
    attendu.insert(attendu.end(), creation.begin(), creation.end());
    EXPECT_EQ(journal, attendu);
    auto d = appareil(VideoDevices, virt::VirtualVideoName);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->NbFluxVideo, 1);
    EXPECT_EQ(d->NbFluxAudio, 1);

    // Refused as a whole, with its reason for the report; the other one keeps serving.
    EXPECT_TRUE(liste->GetPlugin(0).Refuse);
    EXPECT_FALSE(liste->GetPlugin(0).Enabled);
    EXPECT_TRUE(liste->GetPlugin(1).Enabled);
    EXPECT_EQ(liste->IndexOfDriverName(virt::VirtualVideoName), 1);
    ASSERT_EQ(liste->Refuses().size(), 1u);
    EXPECT_EQ(liste->Refuses()[0].FileName, (dossier / "bogus_counts.psv").string());
    EXPECT_EQ(liste->Refuses()[0].Raison,
              "nombres de flux hors limites (1 vidéo, 1000 audio ; de 0 à 16 permis)");
    journal.clear();
    rafraichir();
    EXPECT_EQ(appareil(VideoDevices, virt::VirtualVideoName), d);
    EXPECT_TRUE(journal.empty());
}

TEST_F(PluginTest, TheRecordingsCallsSucceedOnlyWhenThePluginSaysSo) {
    copier("recorder", dossier);
    pPluginsDir->Value = dossier.string();
    ScanPlugins();
    rafraichir();
    auto d = appareil(VideoDevices, virt::VirtualVideoName);
    ASSERT_TRUE(d);
    const std::string fichier = home.root() + "/capture.mpg";
    for (const auto& [resultat, reussi] : std::vector<std::pair<HRESULT, bool>>{
             {S_OK, true}, {S_FALSE, false}, {STG_E_MEDIUMFULL, false}, {E_FAIL, false}}) {
        SCOPED_TRACE(resultat);
        resultatMuxPlugin = resultat;
        journal.clear();
        EXPECT_EQ(d->BuildMuxGraph(fichier), reussi);
        EXPECT_EQ(d->KillMuxGraph(), reussi);
        EXPECT_EQ(journal, (std::vector<std::string>{"pi_buildmuxgraph", "pi_killmuxgraph"}));
    }
}

TEST_F(PluginTest, TheSamplePluginFailsAStartOrASplitIntoAFileItCannotOpen) {
    pPluginsDir->Value = std::string(STROVIA_PLUGINS);
    ScanPlugins();
    rafraichir();
    auto d = mpeg();
    ASSERT_TRUE(d);
    auto video = std::make_shared<TVideoSource>(d, 1);
    auto son = std::make_shared<TAudioSource>(d, 1);
    ASSERT_TRUE(video->ConnectSource());
    ASSERT_TRUE(son->ConnectSource());
    const auto enregistre = [&] {
        ComPtr<IBaseFilter> f;
        return dm->fg.Graph()->FindFilterByName("Mpeg Writer", f) == S_OK;
    };

    // The start: nothing is left in the graph, no file is made.
    const std::string absent = home.root() + "/absent/capture.mpg";
    EXPECT_FALSE(d->BuildMuxGraph(absent));
    EXPECT_FALSE(enregistre());
    EXPECT_FALSE(fs::exists(absent));

    // The split, graph stopped as the split stops it: the file before it stays whole.
    const std::string a = home.root() + "/capture 1.mpg";
    ASSERT_TRUE(d->BuildMuxGraph(a));
    EXPECT_TRUE(enregistre());
    ASSERT_TRUE(dm->lancerGraphe());
    ASSERT_TRUE(attendreImages(15));
    dm->fg.Stop();
    EXPECT_FALSE(d->BuildMuxGraph(absent));
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_TRUE(d->KillMuxGraph());
    EXPECT_FALSE(enregistre());
    const auto [codec, images] = sonder(a);
    EXPECT_EQ(codec, "mpeg2video");
    EXPECT_GT(images, 0);
    EXPECT_EQ(erreursDecodage(a), "");
    EXPECT_TRUE(video->DisconnectSource(true));
    EXPECT_TRUE(son->DisconnectSource(true));
}
