// Crossbar routes found upstream of a capture filter's analog video input, on small analog
// fronts wired by hand: which connectors become routes, in what order and through which
// crossbars, and what routing one of them switches.
#include "capture/CrossBar.h"
#include "platform/ds/devices/AnalogFront.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ds;

namespace {

using C = TCrossbarFilter::Connector;
using Appels = std::vector<std::pair<int32_t, int32_t>>; // (output, input) routed

// A crossbar that logs what it routes and refuses the routes a test names.
struct Banc {
    ComPtr<TCrossbarFilter> creer(std::vector<C> entrees, std::vector<C> sorties, Appels& appels,
                                  Appels refus = {}) {
        return make<TCrossbarFilter>(std::move(entrees), std::move(sorties),
                                     [&appels, refus](int32_t o, int32_t i) {
                                         appels.emplace_back(o, i);
                                         for (auto r : refus)
                                             if (r == std::make_pair(o, i))
                                                 return false;
                                         return true;
                                     });
    }
};

// The crossbar of a card that says every input can go to every output, sound included.
class TToutRoutable : public TCrossbarFilter {
public:
    using TCrossbarFilter::TCrossbarFilter;
    HRESULT CanRoute(int32_t, int32_t) override { return S_OK; }
};

// The capture filter's side: one analog video input.
struct Capture {
    Capture() : filtre(make<TAnalogFilter>("Capture", GUID_NULL)) {
        depart = filtre->AddPin("Analog Video In", PINDIR_INPUT, MEDIATYPE_AnalogVideo,
                                PIN_CATEGORY_ANALOGVIDEOIN);
    }
    ComPtr<TAnalogFilter> filtre;
    TAnalogPin* depart;
};

void relier(TBCBasePin* sortie, TBCBasePin* entree) {
    ASSERT_EQ(sortie->Connect(entree, nullptr), S_OK);
}

std::vector<std::string> noms(const TCrossbar& x) {
    std::vector<std::string> n;
    int32_t count = 0;
    x.GetInputCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        std::string s;
        EXPECT_EQ(x.GetInputName(i, s), S_OK);
        n.push_back(s);
    }
    return n;
}

// Cuts every link of the fronts, which count references both ways.
void couper(std::initializer_list<TAnalogFilter*> filtres) {
    for (TAnalogFilter* f : filtres)
        for (int i = 0; i < f->GetPinCount(); ++i)
            f->GetPin(i)->Disconnect();
}

// Tuner, composite and S-Video each with their sound, one picture and one sound output.
std::vector<C> entreesCarte() {
    return {{"Video Tuner In", PhysConn_Video_Tuner, 3},
            {"Video Composite In", PhysConn_Video_Composite, 4},
            {"Video SVideo In", PhysConn_Video_SVideo, 5},
            {"Audio Tuner In", PhysConn_Audio_Tuner, 0},
            {"Audio Line In", PhysConn_Audio_Line, 1},
            {"Audio AUX In", PhysConn_Audio_AUX, 2}};
}
std::vector<C> sortiesCarte() {
    return {{"Video Decoder Out", PhysConn_Video_VideoDecoder, 1},
            {"Audio Decoder Out", PhysConn_Audio_AudioDecoder, 0}};
}

} // namespace

TEST(Crossbar, OneCrossbarWithATunerGivesARoutePerVideoConnectorInInputOrder) {
    Capture cap;
    Appels appels;
    auto x = Banc{}.creer(entreesCarte(), sortiesCarte(), appels);
    auto tuner = make<TTunerFilter>(TTunerFilter::Backend{}, 21);
    relier(tuner->Pin(0), x->InputPin(0));
    relier(x->OutputPin(0), cap.depart);
    {
        TCrossbar routes(cap.depart);
        EXPECT_EQ(noms(routes),
                  (std::vector<std::string>{"Video Tuner", "Video Composite", "Video SVideo"}));
        for (const TRouteArray& r : routes.Routes()) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].Depth, 0);
            EXPECT_EQ(r[0].VideoOutputIndex, 0);
            EXPECT_EQ(r[0].AudioOutputIndex, 1);
        }
        // The picture and then its sound.
        EXPECT_EQ(routes.RouteInput(2), S_OK);
        EXPECT_EQ(appels, (Appels{{0, 2}, {1, 5}}));
        EXPECT_EQ(routes.CurrentRoute(), 2);
    }
    couper({x.get(), tuner.get(), cap.filtre.get()});
}

TEST(Crossbar, ChainedCrossbarsGiveRoutesThroughBothAndRoutingSwitchesBoth) {
    Capture cap;
    Appels pres, loin;
    auto proche = Banc{}.creer({{"Video Composite In", PhysConn_Video_Composite, -1},
                                {"Video Black", PhysConn_Video_Black, -1}},
                               {{"Video Decoder Out", PhysConn_Video_VideoDecoder, -1}}, pres);
    auto lointaine = Banc{}.creer(
        {{"Video SVideo In", PhysConn_Video_SVideo, 2},
         {"Video RGB In", PhysConn_Video_RGB, -1},
         {"Audio Line In", PhysConn_Audio_Line, 0}},
        {{"Video Out", PhysConn_Video_Composite, 1}, {"Audio Out", PhysConn_Audio_Line, 0}}, loin);
    relier(lointaine->OutputPin(0), proche->InputPin(0));
    relier(proche->OutputPin(0), cap.depart);
    {
        TCrossbar routes(cap.depart);
        // Depth first: the far crossbar's two inputs, then the near one's unconnected input.
        EXPECT_EQ(noms(routes), (std::vector<std::string>{"Video SVideo", "Video RGB", "Unknown"}));
        ASSERT_EQ(routes.Routes()[0].size(), 2u);
        EXPECT_EQ(routes.Routes()[0][0].Depth, 1);
        EXPECT_EQ(routes.Routes()[0][1].Depth, 0);
        EXPECT_EQ(routes.Routes()[2].size(), 1u);

        EXPECT_EQ(routes.RouteInput(1), S_OK);
        // Farthest first; the near crossbar has no related pins, so no sound route there.
        EXPECT_EQ(loin, (Appels{{0, 1}}));
        EXPECT_EQ(pres, (Appels{{0, 0}}));
        EXPECT_EQ(routes.CurrentRoute(), 1);
        loin.clear();
        EXPECT_EQ(routes.RouteInput(0), S_OK);
        EXPECT_EQ(loin, (Appels{{0, 0}, {1, 2}}));
    }
    couper({proche.get(), lointaine.get(), cap.filtre.get()});
}

TEST(Crossbar, NothingToSearchGivesNoRouteAndEveryIndexFails) {
    Capture cap;
    // An unconnected start pin, no start pin, and a start pin fed by a filter that is not a
    // crossbar.
    auto tuner = make<TTunerFilter>(TTunerFilter::Backend{}, 21);
    TCrossbar seul(cap.depart), aucun(nullptr);
    relier(tuner->Pin(0), cap.depart);
    TCrossbar tunerSeul(cap.depart);
    for (TCrossbar* routes : {&seul, &aucun, &tunerSeul}) {
        int32_t n = -1, type = 0;
        std::string nom = "inchangé";
        EXPECT_EQ(routes->GetInputCount(&n), S_OK);
        EXPECT_EQ(n, 0);
        for (int32_t i : {-1, 0, 1}) {
            EXPECT_EQ(routes->RouteInput(i), E_FAIL);
            EXPECT_EQ(routes->GetInputType(i, &type), E_FAIL);
            EXPECT_EQ(routes->GetInputName(i, nom), E_FAIL);
        }
        EXPECT_EQ(nom, "inchangé");
    }
    couper({tuner.get(), cap.filtre.get()});
}

TEST(Crossbar, SoundInputsNeverBecomeRoutesEvenWhenRoutable) {
    Capture cap;
    auto x = make<TToutRoutable>(entreesCarte(), sortiesCarte(), nullptr);
    relier(x->OutputPin(0), cap.depart);
    {
        TCrossbar routes(cap.depart);
        EXPECT_EQ(noms(routes),
                  (std::vector<std::string>{"Video Tuner", "Video Composite", "Video SVideo"}));
    }
    couper({x.get(), cap.filtre.get()});
}

TEST(Crossbar, OutOfRangeIndexesAndRefusedRoutes) {
    Capture cap;
    Appels appels;
    // The card refuses the tuner's picture and the composite input's sound.
    auto x = Banc{}.creer(entreesCarte(), sortiesCarte(), appels, {{0, 0}, {1, 4}});
    relier(x->OutputPin(0), cap.depart);
    {
        TCrossbar routes(cap.depart);
        ASSERT_EQ(routes.Routes().size(), 3u);
        EXPECT_EQ(routes.RouteInput(-1), E_FAIL);
        EXPECT_EQ(routes.RouteInput(3), E_FAIL);
        EXPECT_TRUE(appels.empty());
        // A refused picture fails and skips its sound.
        EXPECT_EQ(routes.RouteInput(0), E_FAIL);
        EXPECT_EQ(appels, (Appels{{0, 0}}));
        // A refused sound leaves the picture routed: the routing succeeds.
        appels.clear();
        EXPECT_EQ(routes.RouteInput(1), S_OK);
        EXPECT_EQ(appels, (Appels{{0, 1}, {1, 4}}));
        EXPECT_EQ(routes.CurrentRoute(), 1);
    }
    couper({x.get(), cap.filtre.get()});
}

TEST(Crossbar, ALoopOfCrossbarsEndsAtTheDepthLimit) {
    Capture cap;
    Appels appels;
    // The crossbar's own output feeds its first input: every level finds it again.
    auto x = Banc{}.creer({{"Video Composite In", PhysConn_Video_Composite, -1},
                           {"Video SVideo In", PhysConn_Video_SVideo, -1}},
                          {{"Video Out", PhysConn_Video_VideoDecoder, -1},
                           {"Video Loop", PhysConn_Video_VideoDecoder, -1}},
                          appels);
    relier(x->OutputPin(1), x->InputPin(0));
    relier(x->OutputPin(0), cap.depart);
    {
        TCrossbar routes(cap.depart);
        // The S-Video input at each level, depth first: the deepest, through MaxDepth
        // crossbars, comes first.
        ASSERT_EQ(routes.Routes().size(), size_t(TCrossbar::MaxDepth));
        EXPECT_EQ(routes.Routes().front().size(), size_t(TCrossbar::MaxDepth));
        EXPECT_EQ(routes.Routes().back().size(), 1u);
    }
    couper({x.get(), cap.filtre.get()});
}
