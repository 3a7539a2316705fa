// Result codes of the filter-graph framework, with the platform's values: filters
// and the program compare against them and some travel in events.
// Threads: constants and pure functions, used from any thread.
#pragma once

#include <cstdint>

namespace ds {

using HRESULT = int32_t;

// Defines the result type that the framework's calls return, the two tests on it and the named
// codes. A code is a signed 32-bit number whose top bit marks failure, so SUCCEEDED and FAILED
// need only look at the sign and are exact opposites. Several codes are successes with a
// reservation, so a caller chooses between testing the sign and comparing with one exact code. The
// numeric values are part of the contract, because they are compared and passed on as plain
// integers.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Failure codes are written as unsigned hex because 0x80000000 and above do not fit a positive
// int32_t. The cast keeps the bit pattern and makes the value negative: 0x80004005 becomes
// -2147467259. Without it, brace initialisation of an HRESULT from such a literal would be
// rejected as narrowing.
constexpr HRESULT MakeHResult(uint32_t v) {
    return static_cast<HRESULT>(v);
}

constexpr HRESULT S_OK = 0;
// This is a success for SUCCEEDED although it often answers "no", as from IsSyncPoint or IsEqual.
// Such answers must be compared with S_OK; testing the sign would read both as yes.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
// The 0x8007 codes wrap a Win32 error number in the low 16 bits: here 5, and 0x57 (87) in
// E_INVALIDARG.
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001D);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);

// The VFW_S_ values have the top bit clear, so they fit HRESULT without MakeHResult and pass
// SUCCEEDED. A caller that must tell them from full success has to compare with S_OK or the code
// itself.
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;

constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200);
constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHResult(0x80040201);
constexpr HRESULT VFW_E_NEED_OWNER = MakeHResult(0x80040202);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204);
constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHResult(0x80040205);
constexpr HRESULT VFW_E_NO_TYPES = MakeHResult(0x80040206);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040207);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209);
constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHResult(0x8004020A);
constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHResult(0x8004020B);
constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHResult(0x8004020C);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x8004020D);
constexpr HRESULT VFW_E_BADALIGN = MakeHResult(0x8004020E);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHResult(0x8004020F);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHResult(0x80040210);
constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHResult(0x80040211);
constexpr HRESULT VFW_E_SIZENOTSET = MakeHResult(0x80040212);
constexpr HRESULT VFW_E_NO_CLOCK = MakeHResult(0x80040213);
constexpr HRESULT VFW_E_NO_SINK = MakeHResult(0x80040214);
// A separate value from E_NOINTERFACE (0x80004002); a comparison with one does not catch the
// other.
constexpr HRESULT VFW_E_NO_INTERFACE = MakeHResult(0x80040215);
constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHResult(0x80040218);
constexpr HRESULT VFW_E_CHANGING_FORMAT = MakeHResult(0x80040219);
constexpr HRESULT VFW_E_STATE_CHANGED = MakeHResult(0x80040223);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224);
constexpr HRESULT VFW_E_NOT_PAUSED = MakeHResult(0x80040225);
constexpr HRESULT VFW_E_NOT_RUNNING = MakeHResult(0x80040226);
constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227);
constexpr HRESULT VFW_E_START_TIME_AFTER_END = MakeHResult(0x80040228);
constexpr HRESULT VFW_E_INVALID_RECT = MakeHResult(0x80040229);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022A);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHResult(0x8004022B);
constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHResult(0x8004022C);
// Differs from VFW_S_DUPLICATE_NAME only in the top bit: 0x8004022D is a failure, 0x0004022D a
// success.
constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHResult(0x8004022D);
constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022E);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHResult(0x8004022F);
constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = MakeHResult(0x80040230);
constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHResult(0x80040231);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHResult(0x80040240);
constexpr HRESULT VFW_E_INVALID_CLSID = MakeHResult(0x80040247);
// Not the same code as VFW_E_INVALIDMEDIATYPE (0x80040200), despite the nearly identical name.
constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHResult(0x80040248);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249);
// Kept apart from VFW_E_SAMPLE_TIME_NOT_SET because a sample's media times are set and read
// separately from its stream times.
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251);
constexpr HRESULT VFW_E_NO_DECOMPRESSOR = MakeHResult(0x80040255);
constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MakeHResult(0x80040256);
constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = MakeHResult(0x8004025C);
constexpr HRESULT VFW_E_UNSUPPORTED_VIDEO = MakeHResult(0x8004025D);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025F);
constexpr HRESULT VFW_E_READ_ONLY = MakeHResult(0x80040262);
constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = MakeHResult(0x80040264);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHResult(0x80040265);
constexpr HRESULT VFW_E_NO_TRANSPORT = MakeHResult(0x80040266);
constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = MakeHResult(0x80040275);

} // namespace ds
