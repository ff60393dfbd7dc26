#pragma once
// What every registry call of the Windows backend shares: the root key and the view's
// access flag.
#include "platform/registry.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform::win32 {

inline HKEY reg_root_hkey(RegRoot root) {
    return root == RegRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

inline REGSAM reg_view_flag(RegView view) {
    switch (view) {
    case RegView::view64:
        return KEY_WOW64_64KEY;
    case RegView::view32:
        return KEY_WOW64_32KEY;
    case RegView::default_view:
        break;
    }
    return 0;
}

} // namespace zz::platform::win32
