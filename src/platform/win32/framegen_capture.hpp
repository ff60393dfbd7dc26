#pragma once
// The window capture from its capture item on: the frame pool, the arrival handler,
// the session and the frames taken from it. create_window_capture finds the
// objects through the system; the Windows tests hand in their own.
#include "platform/framegen.hpp"
#include "platform/win32/wgc_abi.hpp"

#include <memory>

namespace zz::platform {

// Each failure ends creation with its text; whatever was made is closed and released.
// pools is the frame pool class's factory, or null when looking it up answered
// pools_found. The capture keeps its own references to device and item.
Result<std::unique_ptr<FgFrameSource>> start_window_capture(HWND window, wgc::Direct3DDevice* device,
                                                            wgc::CaptureItem* item,
                                                            wgc::CaptureFramePoolStatics2* pools,
                                                            HRESULT pools_found);

} // namespace zz::platform
