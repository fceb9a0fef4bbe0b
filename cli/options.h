#pragma once

// posmaint-cli's command line: what to do, on which printers, with which line
// settings. Everything a command needs from the technician is checked here,
// before any port is opened: bad input ends the program with status 2 and
// nothing sent to any printer.

#include "link/eeprom_backup.h"
#include "link/printer_model.h"
#include "platform/port/port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace posmaint::cli {

enum class Command {
    Ports,
    Status,
    Feed,
    Cut,
    SelfTest,
    SettingGet,
    SettingSet,
    EepromGet,
    EepromSet,
    EepromDump,
    EepromDiff,
    EepromRestore,
    Send,
    Download,
    Help,
    Version,
};

// The exit statuses, worst last: the program ends with the worst of its printers'.
enum ExitStatus : int {
    kExitOk = 0,
    kExitProblem = 1,     // the printer answered, and reports a problem or a difference
    kExitUnreachable = 2, // bad input, or the printer could not be reached or failed
};

struct Request {
    Command command = Command::Help;
    // As the window's lists take them: COM1..COM8, LPT1..LPT3, a device
    // path or a network address.
    std::vector<std::string> ports;
    port::LineSettings settings; // the window's start values
    const link::PrinterModelFacts *model = nullptr;
    bool json = false;
    bool quiet = false;
    bool yes = false; // confirms what the window would ask about
    int jobs = 8;

    // setting get/set
    int settingRow = -1;
    int value = -1;
    // eeprom get/set
    std::uint8_t address = 0;
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    // eeprom dump [FILE] (empty: standard output), diff/restore FILE,
    // download FILE
    std::string file;
    std::optional<link::Backup> backup; // diff and restore, read and checked
    // send and download: the bytes, read once for every printer
    std::string bytes;
    link::DownloadFile downloadKind = link::DownloadFile::Font;
};

struct ParseResult {
    std::optional<Request> request;
    std::string error; // when no request: why (Chinese, one line)
};

// `args` without the program name.
ParseResult parseArguments(const std::vector<std::string> &args);

// Whether a port name opens as a parallel port: LPT1..LPT3 and the printer
// devices (/dev/lp*, /dev/usb/lp*).
bool isParallelName(const std::string &name);

// The text of --help and of --version.
std::string helpText();
std::string versionText();

} // namespace posmaint::cli
