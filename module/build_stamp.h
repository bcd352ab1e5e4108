/*
 * Turns the compiler's date and time text into constants during compilation. The release strings
 * embed that text directly, while the epoch value parses it by fixed character positions into a
 * day count plus seconds.
 */
#pragma once
// Build metadata shown by the host's version report.
#include <cstdint>

namespace kestrel {

inline constexpr char kShortRelease[] = "1.0";
inline constexpr char kLongRelease[] = "1.0 M0 " __DATE__;
inline constexpr char kBuildIdentifier[] = "nuvkestr 1.0 (" __DATE__ " " __TIME__ ")";
inline constexpr char kBuildPath[] = "module/entry.cpp";
inline constexpr char kPlatformCode[] = "X64_LIN";
// "Mmm dd yyyy": month abbreviation, day right-aligned in two places, year.
inline constexpr char kBuildDate[] = __DATE__;
inline constexpr char kBuildTime[] = __TIME__;
// Eleven characters and the terminator; the epoch computation indexes positions 0 to 10.
static_assert(sizeof(kBuildDate) == 12);

// Compares three letters at each multiple of three: "Mar" matches at offset 6, so m = 2 returns 3.
constexpr int MonthFromBuildDate(const char* d) {
  const char* names = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (int m = 0; m < 12; ++m) {
    if (d[0] == names[3 * m] && d[1] == names[3 * m + 1] && d[2] == names[3 * m + 2]) return m + 1;
  }
  return 1;
}
// A blank counts as 0 because days below ten are space-padded: " 7" gives 7.
constexpr int Digit(char c) { return c == ' ' ? 0 : c - '0'; }
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years start in March, putting the leap day last; January and February join the previous year.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 January 1970, 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}
// Seconds since 1 January 1970 of the build (compiler's local time).
inline constexpr std::int64_t kBuildEpochSeconds =
    DaysFromCivil(Digit(kBuildDate[7]) * 1000 + Digit(kBuildDate[8]) * 100 + Digit(kBuildDate[9]) * 10 +
                      Digit(kBuildDate[10]),
                  MonthFromBuildDate(kBuildDate), Digit(kBuildDate[4]) * 10 + Digit(kBuildDate[5])) *
        86400 +
    (Digit(kBuildTime[0]) * 10 + Digit(kBuildTime[1])) * 3600 +
    (Digit(kBuildTime[3]) * 10 + Digit(kBuildTime[4])) * 60 + Digit(kBuildTime[6]) * 10 +
    Digit(kBuildTime[7]);

}  // namespace kestrel
