// The navigation parts the job gives every engine it creates: the filter, satellite positions
// and assistance container of the navigation subsystem, plus the range aid generator that tells
// the measurement engine where to search each satellite from the assisted position, the time
// and the almanac or ephemerides.
#pragma once

// Installs the maker for every engine created from now on.
void TpctNavInstall();
