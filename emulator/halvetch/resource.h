// Resource and control ids of the manager program.
#pragma once

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_HALVETCH_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;  // the program's icon
constexpr int IDI_LAUNCH = 130;
constexpr int IDI_SERVICES = 132;

constexpr int IDC_SERVICE_LIST = 1000;
constexpr int IDC_LAUNCH = 1001;
constexpr int IDC_TOGGLE_LABEL = 1003;
constexpr int IDC_LAUNCH_LABEL = 1004;
constexpr int IDC_TOGGLE = 1005;
constexpr int IDC_STATUS = 1006;
constexpr int IDC_STATIC = 0xFFFF;  // -1 as a control id

// The about box's entry in the system menu.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
