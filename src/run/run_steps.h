// What the ways to start the tool share: the start-up, the opening and closing of a camera mode,
// the operator's light set-up, the lookup and the preset as the record tells them, and the report
// written beside a closed record. The calibration's run and the check each call them, so neither
// copies the other's steps; the restore, which reaches the camera alone, shares the preset's
// answers as the record keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera/camera_protocol.h"
#include "record/run_record.h"
#include "run/instrument_lookup.h"

// The set-up level before the operator's first key: mid-range, so that the first set-up shows a
// picture.
inline constexpr uint16_t kFirstSetupLightLevel = 32768;

// How far the start-up came.
enum class StartUp { kReady, kLookupFailed, kServersFailed };
// The run control's start-up: the keyboard, the record's clock, the live view's tables and
// window-ready event, the instrument lookup, the servers, the display resources, the diffuser and
// the filter wheel's homing. The record is opened by `openRecord` once the lookup is known, before
// an early end, so that every end is on record. The servers are held from kReady on and after
// kServersFailed: the closing sequence releases them.
StartUp StartInstrumentAndGrabber(const std::function<void(const record::Lookup&)>& openRecord);

// How far the opening of a camera mode came.
enum class ModeOpened { kOpen, kSessionFailed, kGrabFailed };
// Opens camera mode `mode` as the run control has it: the session (the camera's port, the mode's
// files and preset), the record's mode start with the preset's answers, the live view's window
// thread, then grabbing. kSessionFailed and kGrabFailed leave what was opened as it is: the run
// control ends there without closing the mode.
ModeOpened OpenMode(int mode);
// Closes an open mode in the run control's order: grabbing, session, window thread.
void CloseMode();

// The preset's commands as sent, each with the camera's answer as the record names it ("not_sent"
// for those after the first one not acknowledged).
record::CommandAnswers RecordedPreset(const std::vector<PresetAnswer>& preset);

// Applies a light key to the level; false for a key that changes nothing and writes nothing.
bool ApplyLightKey(int key, uint16_t* level);
// The operator sets the light up at the keys, watching the live view, until Escape.
void LightSetup(uint16_t* level);

record::Lookup RecordedLookup(LookupResult result);

// The report beside the record just closed, its path in `reportPath` when given; a report that
// cannot be written costs one line aside, which names `what` ("run", "check"), and gives false.
bool WriteRecordReport(const std::string& what, std::string* reportPath = nullptr);
