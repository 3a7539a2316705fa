// Pin connection: agreement on a type, refusals (only S_OK accepts), partial and
// required types, the connection queries and disconnection.
#include "TestFilters.h"

#include <gtest/gtest.h>

using namespace ds;
using namespace coretest;
using harness::SinkFilter;
using harness::SourceFilter;

// Connected pins hold each other's filters: outside a graph, tests break the links.
static void Unlink(IPin* out) {
    // The peer is asked for and disconnected first, because once out has let go it can no longer
    // name it. On an unconnected pin the peer step is skipped, so the helper can follow a refused
    // connection as well.
    ComPtr<IPin> peer;
    if (out->ConnectedTo(peer) == S_OK)
        peer->Disconnect();
    out->Disconnect();
}

TEST(Connection, OnlyAnExactSOkAccepts) {
    // S_FALSE is the telling case: SUCCEEDED holds for it, so a connection that tested the answer
    // that way would go through. Only the first row may connect.
    struct Case {
        HRESULT check;
        bool connects;
    } cases[] = {{S_OK, true}, {S_FALSE, false}, {VFW_E_TYPE_NOT_ACCEPTED, false}, {E_FAIL, false}};
    for (const Case& c : cases) {
        ComPtr<SourceFilter> src(new SourceFilter(Rgb24()));
        ComPtr<InPlace> f(new InPlace());
        f->accept = [&](const AM_MEDIA_TYPE*) { return c.check; };
        const HRESULT hr = src->Output()->Connect(f->Input(), nullptr);
        EXPECT_EQ(hr == S_OK, c.connects) << std::hex << c.check;
        if (!c.connects) {
            // A refusal by S_FALSE must turn into a real error code. Passed on unchanged, it would
            // look like success to callers using SUCCEEDED.
            EXPECT_TRUE(FAILED(hr));
        }
        ComPtr<IPin> peer;
        // Both ends are checked, since a refused attempt must not leave one pin believing it is
        // connected.
        EXPECT_EQ(src->Output()->ConnectedTo(peer) == S_OK, c.connects);
        EXPECT_EQ(f->Input()->IsConnected(), c.connects);
        Unlink(src->Output());
    }
}

TEST(Connection, AgreesOnTheFirstTypeBothAccept) {
    ComPtr<InPlace> f(new InPlace());
    ComPtr<SourceFilter> src(new SourceFilter(Rgb24()));
    ASSERT_EQ(src->Output()->Connect(f->Input(), nullptr), S_OK);
    ComPtr<SinkFilter> sink(new SinkFilter());
    // The sink prefers RGB32 (refused by the in-place output), then takes the input's type.
    sink->preferred = {MakeVideoType(MEDIASUBTYPE_RGB32, 4, 2)};
    ASSERT_EQ(f->Output()->Connect(sink->Input(), nullptr), S_OK);
    EXPECT_EQ(sink->ConnectedType().subtype, MEDIASUBTYPE_RGB24);
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(f->Output()->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(mt == Rgb24());
    // Already connected; wrong direction.
    EXPECT_EQ(f->Output()->Connect(sink->Input(), nullptr), VFW_E_ALREADY_CONNECTED);
    ComPtr<SinkFilter> other(new SinkFilter());
    ComPtr<IPin> peer;
    EXPECT_EQ(f->Input()->ConnectedTo(peer), S_OK);
    EXPECT_TRUE(SameObject(peer, src->Output()));
    // Both pins are inputs, so no data could flow between them whichever one starts the
    // connection.
    EXPECT_TRUE(FAILED(other->Input()->Connect(sink->Input(), nullptr)));
    // There are two separate links, src to f and f to sink, and undoing one leaves the other in
    // place.
    Unlink(src->Output());
    Unlink(f->Output());
}

TEST(Connection, GivenTypesAndPartialTypes) {
    ComPtr<SourceFilter> src(new SourceFilter(Rgb24()));
    ComPtr<SinkFilter> sink(new SinkFilter());
    sink->accept = [](const AM_MEDIA_TYPE* mt) {
        return mt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
    };
    // A full type that the receiver refuses fails without trying others.
    AM_MEDIA_TYPE audio = MakePcmType(44100, 2, 16);
    // The audio type is complete, so it is the only candidate. The RGB24 type that both sides
    // would accept is not tried in its place.
    EXPECT_EQ(src->Output()->Connect(sink->Input(), &audio), VFW_E_TYPE_NOT_ACCEPTED);
    // A partial type limits the candidates.
    AM_MEDIA_TYPE partial;
    partial.majortype = MEDIATYPE_Audio;
    // Only the major type is set, so it acts as a filter on what the source offers. The source
    // offers RGB24 video, which leaves no candidate for audio and one for video.
    EXPECT_TRUE(FAILED(src->Output()->Connect(sink->Input(), &partial)));
    partial.majortype = MEDIATYPE_Video;
    EXPECT_EQ(src->Output()->Connect(sink->Input(), &partial), S_OK);
    EXPECT_EQ(src->Output()->Disconnect(), S_OK);
    // Each pin drops only its own side of the link: the input still has something to disconnect
    // after the output has let go. A repeated call on the output then returns S_FALSE, as nothing
    // is left to undo.
    EXPECT_EQ(sink->Input()->Disconnect(), S_OK);
    EXPECT_EQ(src->Output()->Disconnect(), S_FALSE);
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(sink->Input()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    ComPtr<IPin> peer;
    EXPECT_EQ(sink->Input()->ConnectedTo(peer), VFW_E_NOT_CONNECTED);
    // The failed query must also leave the peer empty, so no stale pin remains with the caller.
    EXPECT_FALSE(peer);
}

TEST(Connection, PinsKeepTheirOwnerAlive) {
    ComPtr<IPin> pin;
    {
        ComPtr<SinkFilter> sink(new SinkFilter());
        // When this block ends, the pin reference is all that is left to keep the filter alive.
        // The query after it would otherwise reach into a destroyed object.
        pin = sink->Input();
    }
    PIN_INFO info;
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(info.achName, "In");
    EXPECT_TRUE(info.pFilter);
}
