// Declarations of the frame-grabber library (CORAPI) as the tool uses it.
#pragma once

#include <cstdint>

// The library's calling conventions: CORAPI_CALL for its functions, CORCALLBACK for the
// end-of-frame callback it calls. They count on 32-bit Windows only, the host's, where they decide
// who pops the arguments: one that differs from the vendor's DLL unbalances the stack at the first
// call. The import library from CORAPI.def names the functions undecorated, as __cdecl; a __stdcall
// CORAPI_CALL would need the decorated names there (name@bytes), or the link fails.
#if defined(_WIN32)
#define CORAPI_CALL __cdecl
#define CORCALLBACK __stdcall
#else
#define CORAPI_CALL
#define CORCALLBACK
#endif

extern "C" {

// Every call returns a 32-bit status, 0 for success; handles are 32-bit.
typedef uint32_t CORSTATUS;
typedef uint32_t CORHANDLE;
typedef CORHANDLE CORSERVER;
typedef CORHANDLE CORCAM;
typedef CORHANDLE CORVIC;
typedef CORHANDLE CORACQ;
typedef CORHANDLE CORBUFFER;
typedef CORHANDLE CORXFER;

// End-of-frame callback: context registered for the buffer just filled, event type, event value.
typedef CORSTATUS(CORCALLBACK* PCORCALLBACK)(void* context, uint32_t eventType,
                                             uint32_t eventValue);

constexpr uint32_t CORACQ_PRM_SCALE_HORZ = 0x08150004;
constexpr uint32_t CORACQ_PRM_SCALE_VERT = 0x08160004;
constexpr uint32_t CORACQ_PRM_PIXEL_DEPTH = 0x00060004;
constexpr uint32_t CORVIC_PRM_OUTPUT_FORMAT = 0x08280004;
constexpr uint32_t CORDATA_FORMAT_MONO8 = 0x01010800;
constexpr uint32_t CORDATA_FORMAT_MONO16 = 0x01021000;
constexpr uint32_t CORBUFFER_VAL_TYPE_CONTIGUOUS = 1;
constexpr uint32_t CORBUFFER_PRM_ADDRESS = 0x00080004;
constexpr uint32_t CORXFER_VAL_EVENT_TYPE_END_OF_FRAME = 0x00800000;
constexpr int32_t CORXFER_CONTINUOUS = -1;

CORSTATUS CORAPI_CALL CorManOpen(void);
CORSERVER CORAPI_CALL CorManGetLocalServer(void);
CORSTATUS CORAPI_CALL CorManGetServerByName(const char* name, CORSERVER* server);
CORSTATUS CORAPI_CALL CorManReleaseServer(CORSERVER server);
// Writes the status's text into `text` (size bytes); the last two arguments are passed as 0.
CORSTATUS CORAPI_CALL CorManGetStatusText(CORSTATUS status, char* text, uint32_t size, char* info,
                                          uint32_t infoSize);

CORSTATUS CORAPI_CALL CorCamNew(CORSERVER server, CORCAM* cam);
CORSTATUS CORAPI_CALL CorCamLoad(CORCAM cam, const char* path);
CORSTATUS CORAPI_CALL CorCamFree(CORCAM cam);
CORSTATUS CORAPI_CALL CorVicNew(CORSERVER server, CORVIC* vic);
CORSTATUS CORAPI_CALL CorVicLoad(CORVIC vic, const char* path);
CORSTATUS CORAPI_CALL CorVicSetPrm(CORVIC vic, uint32_t prm, uint32_t value);
CORSTATUS CORAPI_CALL CorVicFree(CORVIC vic);

CORSTATUS CORAPI_CALL CorAcqGetHandle(CORSERVER server, uint32_t index, CORACQ* acq);
CORSTATUS CORAPI_CALL CorAcqGetPrms(CORACQ acq, CORVIC vic, CORCAM cam, int32_t flag);
CORSTATUS CORAPI_CALL CorAcqSetPrms(CORACQ acq, CORVIC vic, CORCAM cam, int32_t flag);
// Writes the parameter's 32-bit value into *value.
CORSTATUS CORAPI_CALL CorAcqGetPrm(CORACQ acq, uint32_t prm, void* value);
CORSTATUS CORAPI_CALL CorAcqRelease(CORACQ acq);

CORSTATUS CORAPI_CALL CorBufferNew(CORSERVER server, uint32_t width, uint32_t height,
                                   uint32_t format, uint32_t type, CORBUFFER* buffer);
// For CORBUFFER_PRM_ADDRESS, writes the pixels' address (a pointer) into *value.
CORSTATUS CORAPI_CALL CorBufferGetPrm(CORBUFFER buffer, uint32_t prm, void* value);
CORSTATUS CORAPI_CALL CorBufferFree(CORBUFFER buffer);

CORSTATUS CORAPI_CALL CorXferNew(CORSERVER server, CORACQ acq, CORBUFFER buffer, void* desc,
                                 CORXFER* xfer);
CORSTATUS CORAPI_CALL CorXferAppend(CORXFER xfer, CORACQ acq, CORBUFFER buffer, void* desc);
CORSTATUS CORAPI_CALL CorXferRegisterCallback(CORXFER xfer, uint32_t eventType,
                                              PCORCALLBACK callback, void* context);
CORSTATUS CORAPI_CALL CorXferUnregisterCallback(CORXFER xfer, PCORCALLBACK callback);
CORSTATUS CORAPI_CALL CorXferConnect(CORXFER xfer);
CORSTATUS CORAPI_CALL CorXferStart(CORXFER xfer, int32_t count);
CORSTATUS CORAPI_CALL CorXferStop(CORXFER xfer);
CORSTATUS CORAPI_CALL CorXferWait(CORXFER xfer, uint32_t timeoutMs);
CORSTATUS CORAPI_CALL CorXferAbort(CORXFER xfer);
CORSTATUS CORAPI_CALL CorXferDisconnect(CORXFER xfer);
CORSTATUS CORAPI_CALL CorXferFree(CORXFER xfer);

}  // extern "C"

static_assert(sizeof(CORSTATUS) == 4 && sizeof(CORHANDLE) == 4, "statuses and handles are 32-bit");

#if defined(_WIN32) && !defined(_WIN64)
// On the host the callback takes three 32-bit arguments and returns a 32-bit status, in the
// callback convention: what the vendor's library pushes and expects back.
template <typename Callback>
struct CorCallbackWords;
template <typename Result, typename... Args>
struct CorCallbackWords<Result(CORCALLBACK*)(Args...)> {
  static constexpr bool all32 = sizeof(Result) == 4 && ((sizeof(Args) == 4) && ...);
};
static_assert(CorCallbackWords<PCORCALLBACK>::all32,
              "the end-of-frame callback takes three 32-bit words");
#endif
