// SPDX-License-Identifier: MIT
// Window messages: the record a control's message handlers receive, and the
// numbers the platform sends.
#pragma once

#include <cstdint>

// One message. Handlers set Result; the sender reads it back.
struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

enum : uint32_t {
    WM_PAINT = 0x000F,          // paint the control (TWinControl: calls Paint)
    WM_ERASEBKGND = 0x0014,     // fill the background; Result 1 = done
    WM_DISPLAYCHANGE = 0x007E,  // the display's mode or set of displays changed
    WM_GETDLGCODE = 0x0087,     // which keys the control wants; Result: DLGC_ bits
    WM_USER = 0x0400,           // first number free for the application's messages
    CM_FONTCHANGED = 0xB00E,    // the control's font was changed
};

// Bits of the WM_GETDLGCODE result.
enum : intptr_t { DLGC_WANTARROWS = 0x0001, DLGC_WANTTAB = 0x0002, DLGC_WANTCHARS = 0x0080 };
