// Each filter answers IPersist with its own class identifier (stored bindings and the
// program's tables carry these values).
#include "filters/sv_Controlunit.h"
#include "filters/sv_DVheader.h"
#include "filters/sv_resizer.h"
#include "filters/sv_scenedetect.h"
#include "filters/sv_superposer.h"
#include "filters/sv_timestamper.h"
#include "filters/sv_wavedest.h"

#include <gtest/gtest.h>

using ds::ComPtr;

// Creates one instance of each filter and asks it for its class identifier through IPersist, the
// way a COM client would. A changed identifier would break whatever was stored under the old
// value.
TEST(FilterIdentity, ClassIdentifiers) {
    const std::pair<ComPtr<ds::IBaseFilter>, const char*> filters[] = {
        {new Tsv_SceneDetect, "{E87CC8D6-571D-4927-AC63-AEE089DF6B39}"},
        {new Tsv_Superposer, "{E97F14A9-9EB5-486F-8235-B29F93983433}"},
        {new Tsv_TimeStamper, "{E5307FC4-8823-4F58-A01D-D8C863F8BBA8}"},
        {new Tsv_ControlFilter, "{E1DF0C6D-1C96-4A23-B4E2-F9344DE994A7}"},
        {new TSV_Resizer, "{B543CC45-1D4D-4233-A58D-7A41248794FB}"},
        {new Tsv_WaveDest, "{A220513C-2CB8-40FB-AD3C-21618731874C}"},
        {new Tsv_DVheader, "{60FF9D56-EC15-4F17-A2AB-9DA99CD9D0DC}"},
    };
    // The array's ComPtr entries keep the filters alive throughout the loop.
    for (const auto& [filter, clsid] : filters) {
        ComPtr<ds::IPersist> persist = ds::query<ds::IPersist>(filter);
        // A failed ASSERT leaves the whole test, so the null pointer is not used and later filters
        // go unchecked.
        ASSERT_TRUE(persist);
        ds::CLSID got;
        ASSERT_EQ(persist->GetClassID(&got), ds::S_OK);
        EXPECT_EQ(ds::GuidToString(got), clsid);
    }
}
