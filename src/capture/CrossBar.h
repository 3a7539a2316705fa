// The routes through the analog crossbars in front of a video capture filter: one route per
// physical video connector that can reach the capture filter, each switching every crossbar
// on its way with one call, and the connector names the settings menu shows for them.
// User-interface thread only, like the source connections that build them.
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/core/ds.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One crossbar on the way from a physical connector to the capture filter. The links serve
// the search only; stored routes do not use them.
struct TCrRouting {
    TCrRouting* Upstream = nullptr;   // one level further from the start pin
    TCrRouting* Downstream = nullptr; // one level nearer the start pin
    int32_t VideoInputIndex = 0;
    int32_t VideoOutputIndex = 0;
    int32_t AudioInputIndex = -1;  // the video input's sound companion, -1 when none
    int32_t AudioOutputIndex = -1; // the video output's, -1 when none
    ds::ComPtr<ds::IAMCrossbar> Crossbar;
    int32_t InputPhysicalType = 0;
    int32_t OutputPhysicalType = 0;
    int32_t Depth = 0; // 0 for the crossbar that feeds the start pin
};

// One route: element 0 is the crossbar farthest upstream (its input names the route), the
// last the one next to the start pin. Each element holds its own crossbar reference.
using TRouteArray = std::vector<TCrRouting>;

class TCrossbar {
public:
    // Searches upstream of StartPin; with no pin, or one connected to no crossbar, there
    // are no routes.
    explicit TCrossbar(ds::IPin* StartPin);
    ~TCrossbar();
    TCrossbar(const TCrossbar&) = delete;
    TCrossbar& operator=(const TCrossbar&) = delete;

    ds::HRESULT GetInputCount(int32_t* Count) const;
    // E_FAIL for an index that is not a route's.
    ds::HRESULT GetInputType(int32_t Index, int32_t* PhysicalType) const;
    ds::HRESULT GetInputName(int32_t Index, std::string& Name) const;
    static void PinTypeName(std::string& Name, int32_t PhysicalType);
    // Switches every crossbar of route Index, each with its sound when both sides have a
    // related pin. Fails exactly when a picture could not be routed: a crossbar that
    // refuses the sound still shows the chosen input.
    ds::HRESULT RouteInput(int32_t Index) const;
    // The route whose crossbars are all switched its way now, -1 when none is: what a
    // crossbar's own property page left, in the numbering of RouteInput.
    int32_t CurrentRoute() const;

    const std::vector<TRouteArray>& Routes() const { return routes_; }

    // Crossbars chained deeper than this end the search without a route: a loop of
    // crossbars, or a driver that reports one, cannot run it away.
    static constexpr int32_t MaxDepth = 16;

private:
    ds::HRESULT BuildRoutes(ds::IPin* StartPin, TCrRouting* Step, int32_t Depth);
    ds::HRESULT StoreRoute(TCrRouting* Step);
    void ClearRoutes();
    static ds::HRESULT PinAtIndex(ds::IAMCrossbar* Crossbar, int32_t Index, bool IsInput,
                                  ds::ComPtr<ds::IPin>& Pin);
    static ds::HRESULT IndexOfPin(ds::IAMCrossbar* Crossbar, int32_t* Index, bool IsInput,
                                  ds::IPin* Pin);

    std::unique_ptr<TCrRouting> root_;
    std::vector<TRouteArray> routes_;
};

// The routes of the connected video device, rebuilt at each video connection and released
// when the video source leaves with its device; 0 routes when there is none.
extern std::unique_ptr<TCrossbar> crossbarVideo;
extern int32_t nbEntreesCrossbarVideo;

// The video source's interface slots let go: what a disconnection that takes the device's
// source part away releases, so that nothing keeps calling into a device that left.
void libererInterfacesVideo();
void libererInterfacesAudio();
