// The Win32 headers as the binding uses them. The A/W name macros that would
// rename the operations of ramulo::DialogControls and ramulo::DialogPort
// (MessageBox, LoadIcon, ...) are undone; the binding calls the A functions
// by their own names.
#pragma once

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commdlg.h>
#include <windowsx.h>

#undef MessageBox
#undef GetOpenFileName
#undef SetDlgItemText
#undef GetDlgItemText
#undef LoadIcon
