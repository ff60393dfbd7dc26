#pragma once
// The one way into nvapi64.dll: the display functions and the driver settings both
// reach their entry points through this.
namespace zz::platform::win32 {

using NvapiQueryInterface = void*(__cdecl*)(unsigned int);

// nvapi64.dll from System32 alone (the process's default DLL folders include the
// program's own, and a copy planted there would otherwise be loaded), and its
// exported nvapi_QueryInterface; null when either is missing. The module is never
// freed.
NvapiQueryInterface nvapi_system32_query_interface();

} // namespace zz::platform::win32
