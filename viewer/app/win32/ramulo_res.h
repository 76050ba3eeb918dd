/* Resource and control ids of the Win32 build of Ramulo, shared by the .rc
 * script (windres) and the C++ binding. */
#ifndef RAMULO_WIN32_RAMULO_RES_H
#define RAMULO_WIN32_RAMULO_RES_H

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_RAMULO_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_VIEW_PLACEHOLDER 1001
#define IDC_LOAD 1000
#define IDC_SKELETON 1002
#define IDC_WIREFRAME 1003
#define IDC_MESH 1004
#define IDC_TIME_SPAN 1005
#define IDC_MESH_NUMBER 1006
#define IDC_FILE_PATH 1007
#define IDC_ROTATION 1008
#define IDC_MOVE 1009
#define IDC_ZOOM 1010
#define IDC_RESET 1011
#define IDC_CLOSE 1012
#define IDC_TOTAL_ORGANS 1013
#define IDC_PLAY 1017
#define IDC_PREVIOUS 1018
#define IDC_FIRST 1019
#define IDC_STOP 1020
#define IDC_NEXT 1021
#define IDC_ANIMATION 1022

/* The view window created over the placeholder. */
#define IDC_GL_VIEW 200

#endif
