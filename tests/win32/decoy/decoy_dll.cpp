// A library planted where the program must never look: loading it leaves its own
// file name in the process's environment ("ZZ_DECOY_LOADED"), which outlives a
// FreeLibrary of a loader that found nothing it wanted in it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) SetEnvironmentVariableW(L"ZZ_DECOY_LOADED", path);
    }
    return TRUE;
}
