#pragma once

// posmaint-cli's own texts, UTF-8. Where the window has a text for the same
// thing, the command-line tool uses the window's (link/texts.h).

#include <string_view>

namespace posmaint::cli::texts {

inline constexpr std::string_view kUnknownCommand = "未知的命令：";
inline constexpr std::string_view kUnknownOption = "未知的选项：";
inline constexpr std::string_view kMissingValue = "选项缺少取值：";
inline constexpr std::string_view kBadValue = "选项取值无效：";
inline constexpr std::string_view kMissingArgument = "命令缺少参数：";
inline constexpr std::string_view kExtraArgument = "多余的参数：";
inline constexpr std::string_view kNoCommand = "缺少命令。用 --help 查看用法。";
inline constexpr std::string_view kNoPort = "请用 --port 或 --ports-from 指定端口!";
inline constexpr std::string_view kUnknownPort = "未知的端口：";
inline constexpr std::string_view kUnknownSetting = "未知的配置项：";
inline constexpr std::string_view kUnknownKind = "未知的文件类型：";
inline constexpr std::string_view kModelTakesNoKind = "本机型不支持下载此类文件：";
inline constexpr std::string_view kPortsFileError = "无法读取端口列表文件：";
inline constexpr std::string_view kDumpNeedsFolder = "多台打印机的备份请指定一个已存在的文件夹：";
inline constexpr std::string_view kDensityNeedsYes = "浓度值130或以上可能损坏打印头，确需写入请加 --yes。";
inline constexpr std::string_view kOtherModelNeedsYes = "备份文件来自 %1，当前机型为 %2。确需恢复请加 --yes。";
inline constexpr std::string_view kFileTooLarge = "文件太大(2GB或以上)，无法打开!";

// Results.
inline constexpr std::string_view kOpenFailed = "无法打开端口";
inline constexpr std::string_view kDone = "完成";
inline constexpr std::string_view kFailed = "失败";
inline constexpr std::string_view kProblem = "有问题";
inline constexpr std::string_view kInterrupted = "已中断";
inline constexpr std::string_view kNotStarted = "未开始";
inline constexpr std::string_view kSent = "已发送 %1 字节";
inline constexpr std::string_view kDumpSaved = "已保存到 %1";
inline constexpr std::string_view kDownloadProgress = "下载 %1%  %2/%3 KB";

// The summary table after a run on several printers.
inline constexpr std::string_view kSummaryPort = "端口";
inline constexpr std::string_view kSummaryResult = "结果";
inline constexpr std::string_view kSummaryTime = "用时";

// `ports`.
inline constexpr std::string_view kDetectedDevices = "检测到的设备：";
inline constexpr std::string_view kNoDevices = "（无）";
inline constexpr std::string_view kMappings = "端口名映射：";
inline constexpr std::string_view kNotMapped = "（未映射）";

} // namespace posmaint::cli::texts
