#pragma once
// What kind of disk a drive letter lies on.
#include <optional>

namespace zz::platform {

// Opens the volume "\\.\X:" with no access rights and asks for its seek penalty
// (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceSeekPenaltyProperty): true for a hard
// disk, false for a solid-state drive, nothing when the drive cannot say.
std::optional<bool> drive_incurs_seek_penalty(char drive_letter);

} // namespace zz::platform
