// The live view's window system on Win32: a modeless dialog from the resource-only DLL, a thread
// with a message queue, a DIB section stretched onto the window with StretchBlt.
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "platform/display.h"

// The platform structs are passed to CreateDIBSection cast to BITMAPINFO, so each must match the
// Win32 layout byte for byte; these checks stop the build otherwise.
static_assert(sizeof(BITMAPINFOHEADER) == sizeof(platform::BitmapInfoHeader));
static_assert(sizeof(RGBQUAD) == sizeof(platform::RgbQuad));

namespace platform {

namespace {

// Window handles are 32-bit values on 64-bit Windows too (sign-extended when widened).
DisplayWindow ToDisplayWindow(HWND window) {
  return static_cast<DisplayWindow>(reinterpret_cast<uintptr_t>(window));
}
HWND ToHwnd(DisplayWindow window) {
  // Widening through int32_t sign-extends, so on 64-bit Windows a handle stored as 0x80001234
  // comes back as 0xFFFFFFFF80001234, the value the system gave before ToDisplayWindow narrowed
  // it.
  return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(window)));
}

// Worked out when the dialog is initialised, on the thread that creates it.
thread_local int32_t frameExtraWidth = 0;
thread_local int32_t frameExtraHeight = 0;

// Runs inside the dialog creation call on the creating thread, so the thread-local extras are set
// before CreateDisplayWindow reads them. Horizontally the extras are two sizing borders;
// vertically they are two borders plus the menu and caption heights. Other messages return FALSE
// for default handling.
INT_PTR CALLBACK DisplayDlgProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  frameExtraWidth = 2 * GetSystemMetrics(SM_CXFRAME);
  frameExtraHeight = 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYMENU) +
                     GetSystemMetrics(SM_CYCAPTION);
  return TRUE;
}

// The template used when the resource module or its template is missing: what
// DispResources.rc gives, a captioned, sizable popup without controls.
struct DefaultTemplate {
  DLGTEMPLATE header;
  WORD menu = 0;
  WORD windowClass = 0;
  wchar_t caption[17] = L"Camera live view";
};
// The menu and class words must follow the header directly, where the dialog template format
// expects them.
static_assert(offsetof(DefaultTemplate, menu) == sizeof(DLGTEMPLATE));

HWND CreateDefaultDialog() {
  // Static, so the template outlives the call; alignas(4) because dialog templates must be
  // DWORD-aligned. Each call rewrites the same fields with the same values.
  alignas(4) static DefaultTemplate dialog{};
  dialog.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
  dialog.header.cx = 320;
  dialog.header.cy = 240;
  return CreateDialogIndirectParamA(GetModuleHandleA(nullptr), &dialog.header, nullptr,
                                    DisplayDlgProc, 0);
}

}  // namespace

ResourceModule* LoadResourceModule(const char* name) {
  return reinterpret_cast<ResourceModule*>(LoadLibraryA(name));
}

void FreeResourceModule(ResourceModule* module) {
  if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

DisplayWindow CreateDisplayWindow(ResourceModule* module, int templateId, int32_t* extraWidth,
                                  int32_t* extraHeight) {
  HWND window = nullptr;
  if (module)
    window = CreateDialogParamA(reinterpret_cast<HINSTANCE>(module), MAKEINTRESOURCEA(templateId),
                                nullptr, DisplayDlgProc, 0);
  if (!window) window = CreateDefaultDialog();
  *extraWidth = frameExtraWidth;
  *extraHeight = frameExtraHeight;
  return ToDisplayWindow(window);
}

void PlaceDisplayWindow(DisplayWindow window, int32_t x, int32_t y, int32_t outerWidth,
                        int32_t outerHeight) {
  if (window)
    SetWindowPos(ToHwnd(window), HWND_NOTOPMOST, x, y, outerWidth, outerHeight, SWP_SHOWWINDOW);
}

void DestroyDisplayWindow(DisplayWindow window) {
  if (window) DestroyWindow(ToHwnd(window));
}

void PaintDisplayWindow(DisplayWindow handle, const BitmapInfo* info, const uint8_t* bits) {
  HWND window = ToHwnd(handle);
  // GetDC of no window is the whole screen: a paint without a window draws nothing.
  if (!handle || !IsWindow(window)) return;
  int32_t width = info->bmiHeader.biWidth;
  int32_t height =
      info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  if (width <= 0 || height <= 0) return;

  RECT client;
  if (!GetClientRect(window, &client)) return;
  HDC windowDc = GetDC(window);
  if (!windowDc) return;
  HDC memoryDc = CreateCompatibleDC(windowDc);
  void* sectionBits = nullptr;
  HBITMAP section = CreateDIBSection(windowDc, reinterpret_cast<const BITMAPINFO*>(info),
                                     DIB_RGB_COLORS, &sectionBits, nullptr, 0);
  if (memoryDc && section && sectionBits) {
    HGDIOBJ previous = SelectObject(memoryDc, section);
    // The section has the bitmap's own size, so stride times height bytes fill it: width 641 and
    // height 480 copy 644 × 480 = 309120 bytes.
    std::memcpy(sectionBits, bits, static_cast<size_t>(BitmapStride(width)) * height);
    // COLORONCOLOR deletes surplus rows and columns rather than combining them, giving the
    // nearest-neighbour stretch the header promises.
    SetStretchBltMode(windowDc, COLORONCOLOR);
    StretchBlt(windowDc, 0, 0, client.right, client.bottom, memoryDc, 0, 0, width, height, SRCCOPY);
    // The section is deselected before it is deleted, since a bitmap still selected into a DC
    // cannot be deleted.
    SelectObject(memoryDc, previous);
  }
  if (memoryDc) DeleteDC(memoryDc);
  if (section) DeleteObject(section);
  ReleaseDC(window, windowDc);
}

struct DisplayThread {
  HANDLE handle = nullptr;
  DWORD id = 0;
};

namespace {

DWORD WINAPI RunDisplayThread(LPVOID body) {
  reinterpret_cast<void (*)()>(body)();
  return 0;
}

}  // namespace

DisplayThread* StartDisplayThread(void (*body)()) {
  auto* thread = new DisplayThread;
  thread->handle =
      CreateThread(nullptr, 0, RunDisplayThread, reinterpret_cast<LPVOID>(body), 0, &thread->id);
  if (thread->handle) return thread;
  delete thread;
  return nullptr;
}

void PumpDisplayEvents() {
  MSG message;
  // GetMessageA returns 0 for WM_QUIT and -1 on error; both end the pump.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void PostDisplayQuit(DisplayThread* thread) {
  // WM_QUIT is posted to the thread's queue, not to a window, so it ends the GetMessageA loop of
  // PumpDisplayEvents.
  if (thread->handle) PostThreadMessageA(thread->id, WM_QUIT, 0, 0);
}

bool WaitDisplayThread(DisplayThread* thread, uint32_t timeoutMs) {
  // Without a handle the thread counts as not ended.
  return thread->handle && WaitForSingleObject(thread->handle, timeoutMs) == WAIT_OBJECT_0;
}

void TerminateDisplayThread(DisplayThread* thread) {
  if (thread->handle) TerminateThread(thread->handle, 0);
}

void CloseDisplayThread(DisplayThread* thread) {
  if (thread->handle) CloseHandle(thread->handle);
  delete thread;
}

}  // namespace platform
