#include <windows.h>

#include "platform/local_time.hpp"

namespace glow::platform {

int local_seconds_of_day(std::chrono::system_clock::time_point instant) {
    // FILETIME counts 100 ns ticks from 1601; system_clock counts from 1970.
    constexpr long long kEpochOffset = 116444736000000000LL;
    const long long ticks =
        std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
            instant.time_since_epoch())
            .count() +
        kEpochOffset;
    FILETIME utc_file{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // The zone's rules for that date, not today's offset, decide daylight saving.
    if (!FileTimeToSystemTime(&utc_file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        GetLocalTime(&local);
    }
    return local.wHour * 3600 + local.wMinute * 60 + local.wSecond;
}

}  // namespace glow::platform
