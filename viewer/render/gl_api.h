// OpenGL 1.1 as the rendering core calls it. Which library answers the calls
// is chosen at link time: the system's libGL, or a recording stand-in.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The dialog controls' members share these names with Win32's A/W macros.
#undef MessageBox
#undef SetDlgItemText
#undef GetDlgItemText
#endif

#include <GL/gl.h>
