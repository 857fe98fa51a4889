/*
 * Gives this build's version text, fixed when it was built.
 */
#include "version.h"

#include "version_text.h"

const char* TapcalVersion() {
  return TAPCAL_VERSION_TEXT;
}
