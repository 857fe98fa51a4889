/*
 * Ties this host to its instrument. The install directory is read from the machine registry, and
 * the host's CAL file path is built from it. The MAC address is taken from the file's first
 * MACADDRESS line, and the bridge with that MAC is found among those enumerated. The lookup then
 * connects to that bridge and reads Node127Word to prove the link. Each failing step prints its
 * own message and returns Failed; a missing registry value returns Skipped instead. Each call
 * clears the file-scope details and fills them as it goes, so LastLookupDetails shows how far the
 * latest lookup got.
 */
#include "run/instrument_lookup.h"

#include <cstring>

#include "instrument/instrument.h"
#include "platform/host_name.h"
#include "platform/registry.h"
#include "platform/text_file.h"
#include "vendor/kestan_canopen.h"

namespace {

constexpr char kInstallKey[] = "SOFTWARE\\Kestan Corporation\\Install Data\\Norvale";
constexpr char kToken[] = "MACADDRESS";
constexpr int kTokenLength = 10;
// At most this many bridge records are requested, and the loop over them also stops here if the
// returned count is larger.
constexpr int kBridgeCapacity = 127;
// The CAL file name (host name and ".1") lives in a 50-byte buffer, its path in a 100-byte one.
constexpr size_t kCalNameSize = 50;
constexpr size_t kCalPathSize = 100;
constexpr char kCommunicationError[] =
    "Error communicating to instrument. Check network connection. Exiting.\n";

// Written only by ConnectInstrument, which resets it at the start of each call, and read through
// LastLookupDetails.
LookupDetails details;

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A hexadecimal number as "%x" reads it (optional 0x prefix); its low 8 bits. A field with no
// hexadecimal digit (one that starts with G..Z) gives 0.
uint8_t ReadHexByte(const char* text) {
  // The 0x prefix is skipped only when a hex digit follows it, so "0x" alone reads its leading 0,
  // stops at x and gives 0.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && HexDigit(text[2]) >= 0) text += 2;
  uint32_t value = 0;
  // Earlier digits shift out of the low byte: "1A3" builds 0x1A3 and returns 0xA3.
  for (int digit; (digit = HexDigit(*text)) >= 0; ++text)
    value = (value << 4) | digit;
  return static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

bool FindMacAddressLine(FILE* calFile, char line[200]) {
  while (platform::ReadTextLine(line, 200, calFile)) {
    // Blank lines are skipped, and the rest are upper-cased in place, so "macaddress" matches too.
    if (line[0] == '\0') continue;
    for (char* c = line; *c; ++c)
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    // Only the first ten characters are compared, so a line that merely starts with the token,
    // such as "MACADDRESSX", also counts.
    int i = 0;
    while (i < kTokenLength && line[i] == kToken[i])
      ++i;
    if (i == kTokenLength) return true;
  }
  return false;
}

void ParseMacAddress(const char* line, uint8_t mac[6]) {
  const char* position = line + kTokenLength;
  for (int k = 0; k < 6; ++k) {
    // Any non-alphanumeric character separates fields, so dashes, colons or spaces all read alike.
    // A field runs to the next separator, so "G1" is one field and reads as 0.
    while (*position && !IsAsciiAlnum(*position))
      ++position;
    mac[k] = ReadHexByte(position);  // 0 once the line has ended
    // The last field needs no skipping, since nothing is read after it.
    if (k < 5)
      while (IsAsciiAlnum(*position))
        ++position;
  }
}

const LookupDetails& LastLookupDetails() {
  return details;
}

LookupResult ConnectInstrument() {
  details = {};
  char targetDir[100];
  if (!platform::ReadMachineRegistryString(kInstallKey, "TargetDir", targetDir, sizeof targetDir))
    return LookupResult::Skipped;

  // Never go on with an undefined host name; never cut a name or path short to make it fit.
  char hostName[256];
  if (!platform::GetLocalHostName(hostName, sizeof hostName)) {
    std::printf("Cannot get host name\n");
    return LookupResult::Failed;
  }
  char calPath[kCalPathSize];
  // Two characters are added for the ".1" ending. With the 50-byte limit, a host name of 47
  // characters is the longest accepted.
  size_t nameLength = std::strlen(hostName) + 2;
  int pathLength = std::snprintf(calPath, sizeof calPath, "%s\\cfg\\%s.1", targetDir, hostName);
  FILE* calFile = nullptr;
  // snprintf returns the full length, so a path that would be cut short is caught here. A name or
  // path that does not fit leaves calFile null and is reported as the file not opening.
  if (nameLength < kCalNameSize && pathLength >= 0 &&
      static_cast<size_t>(pathLength) < sizeof calPath) {
    std::memcpy(details.calPath, calPath, sizeof details.calPath);
    calFile = platform::OpenTextFile(calPath);
  }
  if (!calFile) {
    std::printf("Cannot open CAL file\n");
    return LookupResult::Failed;
  }

  char line[200];
  bool found = FindMacAddressLine(calFile, line);
  // The file is closed before `found` is checked, so it is released on both outcomes.
  std::fclose(calFile);
  if (!found) {
    std::printf("CAL file does not contain MACADDRESS token\n");
    return LookupResult::Failed;
  }
  uint8_t mac[6];
  ParseMacAddress(line, mac);
  details.macRead = true;
  std::memcpy(details.mac, mac, sizeof mac);

  BridgeRecord bridges[kBridgeCapacity];
  int count = CAN_EnumerateBridges(bridges, kBridgeCapacity);
  if (count == -1) {
    std::printf("Error scanning for bridges\n");
    return LookupResult::Failed;
  }
  if (count == 0) {
    std::printf("No bridges found on the local network\n");
    return LookupResult::Failed;
  }
  const BridgeRecord* chosen = nullptr;
  // The second bound stops the loop at the array's end even if the returned count is larger.
  for (int i = 0; i < count && i < kBridgeCapacity; ++i)
    if (std::memcmp(bridges[i].macAddress, mac, sizeof bridges[i].macAddress) == 0)
      chosen = &bridges[i];  // the last match wins
  if (chosen) {
    details.bridgeChosen = true;
    details.bridgeId = chosen->bridgeId;
    std::memcpy(details.bridgeMac, chosen->macAddress, sizeof details.bridgeMac);
  }
  if (!chosen) {
    std::printf("Bridge with MAC: %2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X not found", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
    return LookupResult::Failed;
  }

  if (CAN_Connect(chosen->bridgeId) == -1) {
    std::printf("%s", kCommunicationError);
    return LookupResult::Failed;
  }
  uint8_t checkWord[2];
  unsigned char status[kCanStatusBlockSize];
  // The word read is not examined. Only a return of 1 counts as the instrument answering; any
  // other return is reported as a communication error.
  if (CAN_SDORead(Node127Word.node, Node127Word.index, Node127Word.subindex, checkWord,
                  Node127Word.size, status) != 1) {
    std::printf("%s", kCommunicationError);
    return LookupResult::Failed;
  }
  return LookupResult::Connected;
}
