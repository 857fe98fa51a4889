// The version of this build of tapcal.
#pragma once

// The project's version, and in a build from a git checkout the commit it was built from:
// "1.0.0+g1a2b3c4", "1.0.0+g1a2b3c4.dirty" when tracked files differed from it, "1.0.0" without
// git. Current at every build; static text.
const char* TapcalVersion();
