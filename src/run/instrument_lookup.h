// Finding, connecting and checking the instrument's bridge through the host's CAL file.
#pragma once

#include <cstdint>
#include <cstdio>

enum class LookupResult { Connected, Skipped, Failed };

LookupResult ConnectInstrument();

// What the latest lookup read from the CAL file and which bridge it chose, for the run's record.
struct LookupDetails {
  bool macRead = false;
  uint8_t mac[6] = {};
  bool bridgeChosen = false;
  uint32_t bridgeId = 0;
  uint8_t bridgeMac[6] = {};
  char calPath[100] = "";  // the CAL file's path once built whole, opened or not
};
const LookupDetails& LastLookupDetails();

// The first token line of the CAL file, as the lookup reads it (pieces of at most 199
// characters, upper-cased in place). False at the end of the file without one.
bool FindMacAddressLine(FILE* calFile, char line[200]);

// Parses the six MAC bytes that follow the 10-character token of `line`.
void ParseMacAddress(const char* line, uint8_t mac[6]);
