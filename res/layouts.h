#pragma once

#include "platform/ui/layout.h"

#include <string_view>

namespace posmaint::res {

// Control ids shared by the window and its pages.
namespace id {
// Main window (layout 102)
inline constexpr int CloseWindow = 2;
inline constexpr int SerialPortList = 1000;
inline constexpr int BaudList = 1001;
inline constexpr int DataBitsList = 1002;
inline constexpr int StopBitsList = 1003;
inline constexpr int ParityList = 1004;
inline constexpr int FlowControlList = 1005;
inline constexpr int SerialRadio = 1006;
inline constexpr int ParallelRadio = 1007;
inline constexpr int ParallelPortList = 1009;
inline constexpr int OpenPort = 1010;
inline constexpr int ClosePort = 1011;
inline constexpr int Feed = 1012;
inline constexpr int Cut = 1013;
inline constexpr int SelfTest = 1014;
inline constexpr int Tabs = 1015;
inline constexpr int PortStatusPane = 1022;
inline constexpr int FileSizePane = 1023;
inline constexpr int ClockPane = 1024;
inline constexpr int ModelList = 1037;

// Common settings page (layout 131)
inline constexpr int SettingList = 1026;
inline constexpr int ReadModeRadio = 1027;
inline constexpr int WriteModeRadio = 1028;
inline constexpr int ReadValue = 1029;
inline constexpr int WriteValue = 1030;
inline constexpr int ReadButton = 1031;
inline constexpr int WriteButton = 1032;
inline constexpr int CommandEcho = 1033;
inline constexpr int Hint = 1034;
inline constexpr int Help = 1035;

// EEPROM map page (layout 133); the address labels use ids 0 to 127.
inline constexpr int ReadAll = 1036;
inline constexpr int MapLow = 1039;
inline constexpr int MapWrite = 1040;
inline constexpr int MapAddress = 1041;
inline constexpr int MapHigh = 1042;
inline constexpr int MapRead = 1043;

// Data page (layout 132)
inline constexpr int Editor = 1016;
inline constexpr int FilePath = 1017;
inline constexpr int Progress = 1018;
inline constexpr int OpenEep = 1019;
inline constexpr int OpenBootLoader = 1020;
inline constexpr int Download = 1021;
inline constexpr int OpenFont = 1024;
inline constexpr int OpenMonitor = 1025;
inline constexpr int SendData = 1045;
inline constexpr int ClearData = 1046;
inline constexpr int HexMode = 1047;
inline constexpr int SaveData = 1048;
inline constexpr int OpenData = 1049;
inline constexpr int NextPage = 1050;
inline constexpr int PreviousPage = 1051;
inline constexpr int PageLabel = 1052;

// Status and log page (layout 134)
inline constexpr int StatusView = 1060;
inline constexpr int QueryStatus = 1061;
inline constexpr int AutoRefresh = 1062;
inline constexpr int LogView = 1063;
inline constexpr int ClearLog = 1064;
inline constexpr int ExportLog = 1065;
inline constexpr int LogCount = 1066;
inline constexpr int BackupResult = 1067;
inline constexpr int Backup = 1068;
inline constexpr int Compare = 1069;
inline constexpr int Restore = 1070;

// About box (layout 100)
inline constexpr int AboutOk = 1;

// Device mapping (layout 140): a label and a list per port name, COM1..COM8
// then LPT1..LPT3, ids in that order.
inline constexpr int MapOk = 1;
inline constexpr int MapCancel = 2;
inline constexpr int MapFirstLabel = 1100;
inline constexpr int MapFirstList = 1120;
inline constexpr int MapNote = 1140;
} // namespace id

const ui::DialogLayout &aboutLayout();        // 100
const ui::DialogLayout &mainLayout();         // 102
const ui::DialogLayout &commonSettingsLayout(); // 131
const ui::DialogLayout &dataLayout();         // 132
const ui::DialogLayout &eepromMapLayout();    // 133
const ui::DialogLayout &statusLogLayout();    // 134
const ui::DialogLayout &deviceMapLayout();    // 140

// The window menu's entry of the device mapping.
inline constexpr std::string_view kDeviceMapMenuText = "设备映射(&M)...";

// String 101: the About entry of the window menu.
inline constexpr std::string_view kAboutMenuText = "关于 Vantrel(&A)...";
// System-menu command number of the About entry.
inline constexpr int kAboutCommand = 0x10;

// Icon 128, as a Qt resource path.
inline constexpr std::string_view kIconPath = ":/posmaint/icon.png";
inline constexpr std::string_view kIconSmallPath = ":/posmaint/icon16.png";

} // namespace posmaint::res
