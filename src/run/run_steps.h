// What the ways to start the tool that open the camera's modes share: the operator's light set-up,
// the lookup as the record tells it, and the report written beside a closed record.
#pragma once

#include <cstdint>
#include <string>

#include "record/run_record.h"
#include "run/instrument_lookup.h"

// Applies a light key to the level; false for a key that changes nothing and writes nothing.
bool ApplyLightKey(int key, uint16_t* level);
// The operator sets the light up at the keys, watching the live view, until Escape.
void LightSetup(uint16_t* level);

record::Lookup RecordedLookup(LookupResult result);

// The report beside the record just closed, its path in `reportPath` when given; a report that
// cannot be written costs one line aside, which names `what` ("run", "check"), and gives false.
bool WriteRecordReport(const std::string& what, std::string* reportPath = nullptr);
