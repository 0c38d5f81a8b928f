// The one difference between the two builds inside the link: the display scale of monitor
// record 8 (register 2756). The build defines CONSOLE_BUILD_YEAR as 2017 or 2014.
#pragma once

#include <cstdint>

#ifndef CONSOLE_BUILD_YEAR
#error "CONSOLE_BUILD_YEAR must be 2017 or 2014"
#endif

inline constexpr int kConsoleBuildYear = CONSOLE_BUILD_YEAR;
static_assert(kConsoleBuildYear == 2017 || kConsoleBuildYear == 2014);

// dataItemOR record 8: 5/32767 ("EbsThrottle voltage") in 2017, 360/32767 ("Motor angle ")
// in 2014.
inline constexpr std::int32_t kMonitorRecord8ScaleNum = kConsoleBuildYear == 2014 ? 360 : 5;
inline constexpr std::int32_t kMonitorRecord8ScaleDen = 32767;
