#pragma once

// res/: the program's resources: control identifiers, templates, texts and pictures.

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_KVRT_UPDATE_DIALOG 102

// Icon and bitmap.
#define IDR_MAINFRAME 128
#define IDB_LOGO 139

// Main update window.
#define IDC_BEGIN_UPDATE 1006
#define IDC_BOOTLOADER_VERSION 1007
#define IDC_FIRMWARE_FILE 1008
#define IDC_FIRMWARE_VERSION 1009
#define IDC_PROGRESS 1010
#define IDC_RESULT 1011
#define IDC_REFRESH_PORTS 1012
#define IDC_STEP_TEXT 1014
#define IDC_CONTACT 1016
#define IDC_USE_WITH 1017
#define IDC_DETAILED_INSTRUCTIONS 1022
#define IDC_LOGO_TEXT 1032
#define IDC_LOGO 1033
#define IDC_INSTRUCTIONS 1100
#define IDC_COM1 2001
#define IDC_COM22 2022

// About and contact window.
#define IDC_ABOUT_COPYRIGHT 1013
#define IDC_ABOUT_RELEASE 1014
#define IDC_ABOUT_VERSION 1015
#define IDC_ABOUT_PURPOSE 1018
#define IDC_ABOUT_PRODUCT 1019
#define IDC_WEB_LINK 1081
#define IDC_SALES_LINK 1082
#define IDC_SUPPORT_LINK 1083

// System-menu command of the about and contact window.
#define IDM_ABOUTBOX 0x0010

// Private window messages.
#define WM_BOOTLOADER_STARTED (0x0400 + 101)
#define WM_RERUN_BEGIN_UPDATE (0x0400 + 102)
// Posted to the serial test program's windows.
#define WM_SERIAL_TEST_PORT (0x8000 + 0x65)
#define SERIAL_TEST_RELEASE_PORT 1001
#define SERIAL_TEST_REOPEN_PORT 1002

#define TIMER_POLL 10
