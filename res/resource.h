/* Resource IDs of the updater: the dialog, its controls and the icon.
   Plain defines, so that the resource compiler reads this file too. */
#pragma once

#define IDR_MAINFRAME 128
#define IDD_UPDATER_DIALOG 102

#define IDC_FIRMWARE_FILE 1000
#define IDC_FILE_PATH 1001
#define IDC_START 1002
#define IDC_PROGRESS 1003
#define IDC_FILE_VERSION_LABEL 1005
#define IDC_FILE_VERSION 1006
#define IDC_READ_VERSION 1007
#define IDC_DEVICE_VERSION 1008
