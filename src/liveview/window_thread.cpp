/*
 * Runs the live-view window on a thread of its own and holds the handles other code reads.
 * StartWindowThread resets the ready event, starts WindowThread and waits up to 10 s for it to
 * publish hDisplayWindow and set the event. The thread then pumps events until EndWindowThread
 * posts a quit, waits 1 s and terminates it if it has not ended.
 */
#include "acquisition/frame_ring.h"
#include "liveview/live_view.h"
#include "platform/console_line.h"

platform::ManualResetEvent* hWindowReady = nullptr;
platform::ResourceModule* hDispResources = nullptr;
std::atomic<platform::DisplayWindow> hDisplayWindow{0};
std::atomic<int32_t> frameExtraWidth{0};
std::atomic<int32_t> frameExtraHeight{0};

namespace {
platform::DisplayThread* hWindowThread = nullptr;
}

void CreateWindowReadyEvent() {
  if (hWindowReady)
    hWindowReady->Reset();
  else
    hWindowReady = new platform::ManualResetEvent;  // kept for the whole run
}

void LoadDisplayResources() {
  if (hDispResources) platform::FreeResourceModule(hDispResources);
  hDispResources = platform::LoadResourceModule("DispResources");
}

void WindowThread() {
  int32_t extraWidth = 0;
  int32_t extraHeight = 0;
  platform::DisplayWindow window = platform::CreateDisplayWindow(
      hDispResources, kDisplayDialogTemplate, &extraWidth, &extraHeight);
  // When creation fails, the extras of an earlier window stay, and the null window is still stored
  // so that painting draws nothing.
  if (window) {
    frameExtraWidth = extraWidth;
    frameExtraHeight = extraHeight;
  }
  hDisplayWindow = window;
  platform::PlaceDisplayWindow(window, 0, 0, imageWidth + frameExtraWidth,
                               imageHeight + frameExtraHeight);
  // Set whether or not the window was created, so the starter never waits out its 10 s.
  hWindowReady->Set();
  platform::PumpDisplayEvents();
  platform::DestroyDisplayWindow(window);
}

void StartWindowThread() {
  if (!hWindowReady) CreateWindowReadyEvent();
  if (hWindowThread) platform::CloseDisplayThread(hWindowThread);
  hWindowReady->Reset();
  hWindowThread = platform::StartDisplayThread(WindowThread);
  if (!hWindowReady->WaitMs(10000)) platform::Print("Error creating display thread\n");
}

void EndWindowThread() {
  if (!hWindowThread) return;
  platform::PostDisplayQuit(hWindowThread);
  if (!platform::WaitDisplayThread(hWindowThread, 1000)) {
    platform::Print("Terminating window thread\n");
    platform::TerminateDisplayThread(hWindowThread);
  }
  platform::CloseDisplayThread(hWindowThread);
  hWindowThread = nullptr;
}
