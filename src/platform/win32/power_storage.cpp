/*
 * Answers two hardware questions, whether the machine runs on mains or battery and whether a drive
 * has to seek, and gives no value when the system cannot tell.
 */
#include "platform/power_supply.hpp"
#include "platform/storage.hpp"

#include "platform/win32/util.hpp"

#include <winioctl.h>

namespace zz::platform {

std::optional<PowerStatusRaw> system_power_status() {
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status)) return std::nullopt;
    return PowerStatusRaw{status.ACLineStatus, status.BatteryFlag};
}

std::optional<bool> drive_incurs_seek_penalty(char drive_letter) {
    // For 'C' this spells \\.\C: with no trailing backslash, which names the volume itself and not
    // its root folder.
    const wchar_t path[] = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(drive_letter), L':', 0};
    // An access mask of 0 is enough to query device properties and needs no administrator rights.
    win32::Handle volume(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
    if (volume.get() == INVALID_HANDLE_VALUE || !volume.get()) return std::nullopt;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    static_assert(sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR) == 12);
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
    DWORD returned = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, 12, &answer, sizeof(answer),
                         &returned, nullptr) ||
        returned < sizeof(answer))
        return std::nullopt;
    return answer.IncursSeekPenalty != FALSE;
}

} // namespace zz::platform
