// AV/C over FireWire: the command channel to one unit, the DV units on the buses, and the tape
// transport of a DV camcorder or deck (modes, trick play, status, time code, device type)
// spoken as AV/C commands of the VCR subunit.
// Threads: a channel carries one exchange at a time, so its owner serialises the calls (the
// DV filter's transport commands from the user-interface thread and its time-code poller
// share one lock); enumerateDvUnits on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ds::firewire {

// One AV/C command and its response, in quadlets as they travel (the first quadlet carries
// ctype or response, subunit, opcode and the first operand).
class AvcChannel {
public:
    virtual ~AvcChannel() = default;
    // False when no response came (no unit, bus reset, time-out).
    virtual bool transact(const std::vector<uint32_t>& request,
                          std::vector<uint32_t>& response) = 0;
};

// The channel to a unit through libraw1394 and libavc1394.
std::unique_ptr<AvcChannel> openAvcChannel(int port, uint16_t node);

struct DvUnitInfo {
    int port = -1;
    uint16_t node = 0;
    uint64_t guid = 0;
    std::string vendor;
    std::string model;
    std::string friendlyName() const;
    std::string moniker() const; // from the GUID: the same on any port, after any bus reset
};

// The units that answer as AV/C tape (VCR) or camera subunits. Opens no bus when the machine
// has no FireWire adapter.
std::vector<DvUnitInfo> enumerateDvUnits();

// Modes of the external transport, in the platform's codes.
enum : long {
    TransportModeUnknown = 0, // the status could not be read
    TransportPlay = 4296,
    TransportStop = 4297,
    TransportFreeze = 4298,
    TransportFastForward = 4300,
    TransportRewind = 4301,
    TransportRecord = 4302,
    TransportRecordFreeze = 4808,
    TransportPlayFastestForward = 5029,
    TransportPlaySlowestForward = 5030,
    TransportPlayFastestReverse = 5031,
    TransportPlaySlowestReverse = 5032,
};

enum class UnitType { Unknown, Vcr, Camera };

class AvcTransport {
public:
    explicit AvcTransport(std::unique_ptr<AvcChannel> channel) : channel_(std::move(channel)) {}

    // Sends the mode; false when the unit refused or did not answer.
    bool setMode(long mode);
    // The transport state; TransportModeUnknown when it cannot be read.
    long mode();
    // The tape's time code as BCD bytes hours, minutes, seconds, frames (most significant
    // first); false when the unit has none to give.
    bool timecode(uint32_t& bcd);
    UnitType unitType();

    // The AV/C commands behind each mode, for the log of a recorded exchange.
    static bool commandFor(long mode, uint8_t& opcode, uint8_t& operand);
    static long modeFromState(uint8_t opcode, uint8_t operand);

private:
    std::unique_ptr<AvcChannel> channel_;
};

// The time code pack of a DV frame's subcode as packed BCD (hours, minutes, seconds, frames);
// false when the frame carries none.
bool dvFrameTimecode(const uint8_t* frame, size_t length, uint32_t& bcd);

} // namespace ds::firewire
