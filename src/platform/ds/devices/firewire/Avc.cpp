// AV/C commands of the VCR subunit, unit discovery on the FireWire buses, and the DV subcode's
// time code.
#include "platform/ds/devices/firewire/Avc.h"

#include <libavc1394/avc1394.h>
#include <libavc1394/rom1394.h>
#include <libraw1394/raw1394.h>

#include <cstdio>

namespace ds::firewire {
namespace {

// Addresses are already shifted into their place in a command's first quadlet, so command() can
// simply OR them in. Transport and time code requests go to the VCR subunit, while the subunit
// list is asked of the unit as a whole through UnitAddress.
constexpr uint32_t VcrSubunit = AVC1394_SUBUNIT_TYPE_VCR | AVC1394_SUBUNIT_ID_0;
constexpr uint32_t UnitAddress = AVC1394_SUBUNIT_TYPE_UNIT | AVC1394_SUBUNIT_ID_IGNORE;
constexpr uint8_t SubunitInfoOpcode = 0x31;
constexpr uint8_t VcrSubunitType = 0x04;
constexpr uint8_t CameraSubunitType = 0x07;

// The ctype and subunit arguments must come pre-shifted, while opcode and operand are plain bytes:
// 0x31 and 0x07 fill the low sixteen bits as 0x3107.
uint32_t command(uint32_t ctype, uint32_t subunit, uint8_t opcode, uint8_t operand) {
    return ctype | subunit | (uint32_t(opcode) << 8) | operand;
}

uint32_t responseCode(uint32_t q) {
    return AVC1394_MASK_RESPONSE(q);
}

// Owns the raw1394 handle from construction until the destructor gives it back, so an instance
// must not be copied.
class Raw1394Channel final : public AvcChannel {
public:
    Raw1394Channel(raw1394handle_t h, uint16_t node) : h_(h), node_(node) {}
    ~Raw1394Channel() override { raw1394_destroy_handle(h_); }
    bool transact(const std::vector<uint32_t>& request, std::vector<uint32_t>& response) override {
        // The library call takes a mutable buffer, so it gets a copy and the caller's request
        // stays as it was.
        std::vector<quadlet_t> req(request.begin(), request.end());
        unsigned len = 0;
        quadlet_t* r = avc1394_transaction_block2(h_, node_, req.data(),
                                                  static_cast<int>(req.size()), &len, 2);
        if (!r)
            return false;
        // The reply sits in a buffer belonging to libavc1394, so it has to be copied out before
        // the close call below releases it.
        response.assign(r, r + len);
        avc1394_transaction_block_close(h_);
        // An empty reply counts as a failure. The callers in AvcTransport depend on this when they
        // read resp[0] without checking the size.
        return !response.empty();
    }

private:
    raw1394handle_t h_;
    uint16_t node_;
};

} // namespace

std::unique_ptr<AvcChannel> openAvcChannel(int port, uint16_t node) {
    raw1394handle_t h = raw1394_new_handle_on_port(port);
    if (!h)
        return nullptr;
    return std::make_unique<Raw1394Channel>(h, node);
}

std::string DvUnitInfo::friendlyName() const {
    // Joins vendor and model with a space only when both are present. Units from enumerateDvUnits
    // carry no vendor, so they show the model label alone, or the fixed name when the label is
    // empty too.
    std::string n = vendor.empty() ? model : (model.empty() ? vendor : vendor + " " + model);
    return n.empty() ? "DV Camcorder" : n;
}

std::string DvUnitInfo::moniker() const {
    // The text is 9 characters of prefix and 16 zero-padded hex digits, 26 bytes with the
    // terminator, so it fits the buffer uncut.
    char buf[40];
    std::snprintf(buf, sizeof buf, "firewire:%016llx", static_cast<unsigned long long>(guid));
    return buf;
}

std::vector<DvUnitInfo> enumerateDvUnits() {
    std::vector<DvUnitInfo> units;
    raw1394handle_t h = raw1394_new_handle();
    if (!h)
        return units; // no FireWire stack on this machine
    raw1394_portinfo ports[16];
    int count = raw1394_get_port_info(h, ports, 16);
    // A failed port query gives a negative count, and the loop then does not run.
    for (int port = 0; port < count && port < 16; ++port) {
        raw1394handle_t ph = raw1394_new_handle_on_port(port);
        if (!ph)
            continue;
        int nodes = raw1394_get_nodecount(ph);
        nodeid_t self = raw1394_get_local_id(ph);
        for (int n = 0; n < nodes; ++n) {
            // The upper ten bits address the local bus and the low six the node, so node 2 becomes
            // 0xffc2. The local id has the same form, which makes the comparison below work.
            nodeid_t id = static_cast<nodeid_t>(0xffc0 | n);
            if (id == self)
                continue;
            rom1394_directory dir{};
            if (rom1394_get_directory(ph, id, &dir) < 0)
                continue;
            bool avc = rom1394_get_node_type(&dir) == ROM1394_NODE_TYPE_AVC;
            // The label belongs to the directory, so it is copied before the directory is freed.
            std::string label = dir.label ? dir.label : "";
            rom1394_free_directory(&dir);
            if (!avc)
                continue;
            // Either subunit is enough. The camera query is sent only when no tape subunit
            // answers, which keeps camcorders in camera mode on the list.
            if (!avc1394_check_subunit_type(ph, id, AVC1394_SUBUNIT_TYPE_VCR) &&
                !avc1394_check_subunit_type(ph, id, AVC1394_SUBUNIT_TYPE_VIDEO_CAMERA))
                continue;
            DvUnitInfo u;
            u.port = port;
            // A bus reset can renumber the nodes, so this id holds only for the present bus
            // layout; the GUID is what identifies the unit.
            u.node = id;
            u.guid = rom1394_get_guid(ph, id);
            u.model = label;
            units.push_back(std::move(u));
        }
        raw1394_destroy_handle(ph);
    }
    raw1394_destroy_handle(h);
    return units;
}

// Looks the mode up in a fixed table. For a mode not listed it returns false and leaves both
// outputs unwritten, so they may be used only after true.
bool AvcTransport::commandFor(long mode, uint8_t& opcode, uint8_t& operand) {
    struct Entry {
        long mode;
        uint8_t opcode, operand;
    };
    static const Entry table[] = {
        {TransportPlay, AVC1394_VCR_CMD_PLAY, AVC1394_VCR_OPERAND_PLAY_FORWARD},
        {TransportFreeze, AVC1394_VCR_CMD_PLAY, AVC1394_VCR_OPERAND_PLAY_FORWARD_PAUSE},
        {TransportStop, AVC1394_VCR_CMD_WIND, AVC1394_VCR_OPERAND_WIND_STOP},
        {TransportFastForward, AVC1394_VCR_CMD_WIND, AVC1394_VCR_OPERAND_WIND_FAST_FORWARD},
        {TransportRewind, AVC1394_VCR_CMD_WIND, AVC1394_VCR_OPERAND_WIND_REWIND},
        {TransportRecord, AVC1394_VCR_CMD_RECORD, AVC1394_VCR_OPERAND_RECORD_RECORD},
        {TransportRecordFreeze, AVC1394_VCR_CMD_RECORD, AVC1394_VCR_OPERAND_RECORD_PAUSE},
        {TransportPlayFastestForward, AVC1394_VCR_CMD_PLAY,
         AVC1394_VCR_OPERAND_PLAY_FASTEST_FORWARD},
        {TransportPlaySlowestForward, AVC1394_VCR_CMD_PLAY,
         AVC1394_VCR_OPERAND_PLAY_SLOWEST_FORWARD},
        {TransportPlayFastestReverse, AVC1394_VCR_CMD_PLAY,
         AVC1394_VCR_OPERAND_PLAY_FASTEST_REVERSE},
        {TransportPlaySlowestReverse, AVC1394_VCR_CMD_PLAY,
         AVC1394_VCR_OPERAND_PLAY_SLOWEST_REVERSE},
    };
    for (const Entry& e : table)
        if (e.mode == mode) {
            opcode = e.opcode;
            operand = e.operand;
            return true;
        }
    return false;
}

// Coarser than the reverse of commandFor: the many play speeds a unit can report fold into a few
// mode codes.
long AvcTransport::modeFromState(uint8_t opcode, uint8_t operand) {
    switch (opcode) {
    case AVC1394_VCR_CMD_PLAY:
        if (operand == AVC1394_VCR_OPERAND_PLAY_FORWARD_PAUSE ||
            operand == AVC1394_VCR_OPERAND_PLAY_REVERSE_PAUSE)
            return TransportFreeze;
        if (operand == AVC1394_VCR_OPERAND_PLAY_FORWARD ||
            operand == AVC1394_VCR_OPERAND_PLAY_X1_FORWARD)
            return TransportPlay;
        // Forward speed operands rise from single frame through normal speed to fastest. Those
        // below normal speed all report as slowest forward, those above it as fastest forward.
        if (operand >= AVC1394_VCR_OPERAND_PLAY_NEXT_FRAME &&
            operand < AVC1394_VCR_OPERAND_PLAY_X1_FORWARD)
            return TransportPlaySlowestForward;
        if (operand > AVC1394_VCR_OPERAND_PLAY_X1_FORWARD &&
            operand <= AVC1394_VCR_OPERAND_PLAY_FASTEST_FORWARD)
            return TransportPlayFastestForward;
        if (operand >= AVC1394_VCR_OPERAND_PLAY_PREVIOUS_FRAME &&
            operand < AVC1394_VCR_OPERAND_PLAY_X1_REVERSE)
            return TransportPlaySlowestReverse;
        // No mode code stands for reverse at normal speed, so it is reported together with the
        // fast reverse speeds.
        if ((operand >= AVC1394_VCR_OPERAND_PLAY_X1_REVERSE &&
             operand <= AVC1394_VCR_OPERAND_PLAY_FASTEST_REVERSE) ||
            operand == AVC1394_VCR_OPERAND_PLAY_REVERSE)
            return TransportPlayFastestReverse;
        return TransportPlay;
    case AVC1394_VCR_CMD_WIND:
        if (operand == AVC1394_VCR_OPERAND_WIND_FAST_FORWARD)
            return TransportFastForward;
        if (operand == AVC1394_VCR_OPERAND_WIND_REWIND ||
            operand == AVC1394_VCR_OPERAND_WIND_HIGH_SPEED_REWIND)
            return TransportRewind;
        return TransportStop;
    case AVC1394_VCR_CMD_RECORD:
        return operand == AVC1394_VCR_OPERAND_RECORD_PAUSE ? TransportRecordFreeze
                                                           : TransportRecord;
    case AVC1394_VCR_CMD_LOAD_MEDIUM:
        return TransportStop; // no tape, or the tray is moving
    default:
        return TransportModeUnknown;
    }
}

bool AvcTransport::setMode(long mode) {
    uint8_t opcode, operand;
    if (!channel_ || !commandFor(mode, opcode, operand))
        return false;
    std::vector<uint32_t> resp;
    if (!channel_->transact({command(AVC1394_CTYPE_CONTROL, VcrSubunit, opcode, operand)}, resp))
        return false;
    uint32_t r = responseCode(resp[0]);
    // Interim means the unit has taken the command but not finished it, so true does not prove
    // that the tape has reached the new mode.
    return r == AVC1394_RESPONSE_ACCEPTED || r == AVC1394_RESPONSE_INTERIM;
}

// Only a stable reply is decoded. A refusal, or a reply sent while the transport is changing
// state, gives TransportModeUnknown.
long AvcTransport::mode() {
    std::vector<uint32_t> resp;
    if (!channel_ ||
        !channel_->transact(
            {command(AVC1394_CTYPE_STATUS, VcrSubunit, AVC1394_VCR_CMD_TRANSPORT_STATE,
                     AVC1394_VCR_OPERAND_TRANSPORT_STATE)},
            resp) ||
        responseCode(resp[0]) != AVC1394_RESPONSE_STABLE)
        return TransportModeUnknown;
    // The stable response names the transport state as the opcode and mode of the last
    // command that set it.
    return modeFromState(static_cast<uint8_t>(AVC1394_GET_OPCODE(resp[0])),
                         static_cast<uint8_t>(AVC1394_GET_OPERAND0(resp[0])));
}

bool AvcTransport::timecode(uint32_t& bcd) {
    std::vector<uint32_t> resp;
    if (!channel_ ||
        !channel_->transact({command(AVC1394_CTYPE_STATUS, VcrSubunit, AVC1394_VCR_CMD_TIME_CODE,
                                     AVC1394_VCR_OPERAND_TIME_CODE_STATUS),
                             0xFFFFFFFF},
                            resp) ||
        resp.size() < 2 || responseCode(resp[0]) != AVC1394_RESPONSE_STABLE)
        return false;
    // The operands come as frames, seconds, minutes, hours.
    uint32_t q = resp[1];
    // Each narrowing to uint8_t keeps the low byte. A reply of 0x12345601 is frame 12, second 34,
    // minute 56, hour 01, and is repacked as 0x01563412.
    uint8_t frames = q >> 24, seconds = q >> 16, minutes = q >> 8, hours = q;
    if (q == 0xFFFFFFFF)
        return false; // no time code recorded on this part of the tape
    bcd = uint32_t(hours) << 24 | uint32_t(minutes) << 16 | uint32_t(seconds) << 8 | frames;
    return true;
}

UnitType AvcTransport::unitType() {
    std::vector<uint32_t> resp;
    if (!channel_ ||
        !channel_->transact(
            {command(AVC1394_CTYPE_STATUS, UnitAddress, SubunitInfoOpcode, 0x07), 0xFFFFFFFF},
            resp) ||
        resp.size() < 2 || responseCode(resp[0]) != AVC1394_RESPONSE_STABLE)
        return UnitType::Unknown;
    // Up to four subunits, one byte each: type in the top five bits, highest id below.
    bool vcr = false, camera = false;
    for (int i = 0; i < 4; ++i) {
        // Takes the bytes from the most significant down. An entry of 0x20 shifted right by three
        // gives 4, a tape subunit; 0x38 gives 7, a camera.
        uint8_t entry = resp[1] >> (24 - 8 * i);
        if (entry == 0xFF)
            continue;
        vcr |= (entry >> 3) == VcrSubunitType;
        camera |= (entry >> 3) == CameraSubunitType;
    }
    // A camcorder switched to camera mode lists its camera but no tape subunit.
    if (vcr)
        return UnitType::Vcr;
    return camera ? UnitType::Camera : UnitType::Unknown;
}

// Returns the first well-formed time code pack in the frame, and writes bcd only on success.
bool dvFrameTimecode(const uint8_t* frame, size_t length, uint32_t& bcd) {
    constexpr size_t Block = 80, Sequence = 150 * Block;
    // Only whole sequences of 12000 bytes are read: 12 in a frame of 144000 bytes, 10 in one of
    // 120000. A shorter remainder is ignored, so no read passes length.
    for (size_t seq = 0; (seq + 1) * Sequence <= length; ++seq) {
        for (size_t blk = 1; blk <= 2; ++blk) {
            const uint8_t* b = frame + seq * Sequence + blk * Block;
            if ((b[0] >> 5) != 1)
                continue; // not a subcode block
            for (size_t sync = 0; sync < 6; ++sync) {
                // Skips the 3-byte block header, then the 3-byte id that opens each 8-byte sync
                // block. The last pack starts at byte 46, well inside the 80-byte block.
                const uint8_t* pack = b + 3 + sync * 8 + 3;
                if (pack[0] != 0x13)
                    continue;
                // The masks strip the flag bits above the tens digits: a frames byte of 0xD2
                // becomes 0x12.
                uint8_t f = pack[1] & 0x3F, s = pack[2] & 0x7F, m = pack[3] & 0x7F,
                        h = pack[4] & 0x3F;
                auto valid = [](uint8_t v, int maxTens) {
                    return (v & 0x0F) <= 9 && (v >> 4) <= maxTens;
                };
                // A pack filled with 0xFF fails here, since its units digit is 15, and the search
                // moves on to the next sync block.
                if (!valid(f, 3) || !valid(s, 5) || !valid(m, 5) || !valid(h, 2))
                    continue;
                // Same byte order as AvcTransport::timecode, so callers can use either source
                // alike.
                bcd = uint32_t(h) << 24 | uint32_t(m) << 16 | uint32_t(s) << 8 | f;
                return true;
            }
        }
    }
    return false;
}

} // namespace ds::firewire
