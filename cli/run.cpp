#include "cli/run.h"

#include "cli/cli_texts.h"
#include "cli/format.h"
#include "link/common_settings.h"
#include "link/download.h"
#include "link/eeprom_protocol.h"
#include "link/hex_codec.h"
#include "link/messages.h"
#include "link/printer_status.h"
#include "link/quick_commands.h"
#include "link/texts.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#ifndef POSMAINT_VERSION
#define POSMAINT_VERSION "0"
#endif

namespace posmaint::cli {

namespace {

namespace t = texts;
namespace lt = posmaint::texts;
using Clock = std::chrono::steady_clock;

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string hex2(unsigned value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string wordText(std::uint16_t word) { return hex2(word & 0xFF) + hex2(word >> 8); }

std::string wordJson(std::uint16_t word) { return jsonString(wordText(word)); }

// "05：0A00 / 0C00": the address, the backup's word, the printer's word.
std::string differenceLine(const link::WordDifference &d)
{
    return hex2(unsigned(d.address)) + "：" + wordText(d.file) + " / " + wordText(d.printer);
}

// Messages the printer link would show in a box: kept for standard error.
class Collected final : public link::Messages {
public:
    void show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// Paths are UTF-8 text on every system (never Windows' ANSI code page).
std::filesystem::path utf8Path(const std::string &text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Text(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A file name of the port for dumps of several printers: "COM1", "192.168.1.5_9100".
std::string fileNameOf(const std::string &port)
{
    std::string name = port;
    if (name.rfind("\\\\.\\", 0) == 0) // Windows' \\.\COM12
        name.erase(0, 4);
    if (!name.empty() && name[0] == '/')
        name = utf8Text(utf8Path(name).filename());
    for (char &c : name)
        if (c == '/' || c == ':' || c == '\\' || c == ' ')
            c = '_';
#ifdef _WIN32
    // "COM1.txt" would open the port itself on Windows, not a file.
    if (name.size() == 4 && (upper(name).rfind("COM", 0) == 0 || upper(name).rfind("LPT", 0) == 0) &&
        name[3] >= '1' && name[3] <= '9')
        name += '_';
#endif
    return name;
}

class Run {
public:
    Run(const Request &request, PrinterResult &result, const std::shared_ptr<port::Port> &port, Interrupt &interrupt,
        const ProgressSink &progress)
        : m_request(request), m_result(result), m_port(port), m_interrupt(interrupt), m_progress(progress)
    {
    }

    void go()
    {
        switch (m_request.command) {
        case Command::Status: status(); break;
        case Command::Feed: quick(link::kFeed, "feed", lt::kFeedSent); break;
        case Command::Cut: quick(link::kCut, "cut", lt::kCutSent); break;
        case Command::SelfTest: quick(link::kSelfTest, "selftest", lt::kSelfTestSent); break;
        case Command::SettingGet: settingGet(); break;
        case Command::SettingSet: settingSet(); break;
        case Command::EepromGet: eepromGet(); break;
        case Command::EepromSet: eepromSet(); break;
        case Command::EepromDump: dump(); break;
        case Command::EepromDiff: diff(); break;
        case Command::EepromRestore: restore(); break;
        case Command::Send: send(); break;
        case Command::Download: download(); break;
        case Command::Ports:
        case Command::Help:
        case Command::Version: break;
        }
    }

private:
    void done(std::string line = {})
    {
        m_result.exit = kExitOk;
        m_result.outcome = std::string(t::kDone);
        if (!line.empty())
            m_result.lines.push_back(std::move(line));
    }
    void failed(std::string message)
    {
        m_result.exit = kExitUnreachable;
        m_result.outcome = std::string(m_interrupt.requested() ? t::kInterrupted : t::kFailed);
        if (!message.empty())
            m_result.errors.push_back(std::move(message));
    }
    void problem(std::string line = {})
    {
        m_result.exit = kExitProblem;
        m_result.outcome = std::string(t::kProblem);
        if (!line.empty())
            m_result.lines.push_back(std::move(line));
    }
    void member(const std::string &key, const std::string &value)
    {
        if (!m_result.json.empty())
            m_result.json += ',';
        m_result.json += jsonString(key) + ':' + value;
    }
    // The status pane's texts without their " 端口状态： " head.
    static std::string afterPaneHead(std::string_view text)
    {
        const std::string_view head = lt::kPortStatusStart;
        return std::string(text.substr(0, head.size()) == head ? text.substr(head.size()) : text);
    }
    static std::string trimmed(std::string_view text)
    {
        const auto first = text.find_first_not_of(' ');
        const auto last = text.find_last_not_of(' ');
        return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
    }

    void status()
    {
        std::vector<link::StatusLine> lines;
        if (m_port->kind() == port::PortKind::Parallel) {
            port::PrinterLines pins;
            if (m_port->printerLines(pins) == port::PortError::None) {
                const std::string head(lt::kLinesHead);
                lines.push_back({head + std::string(pins.paperOut ? lt::kLinesPaperOut : lt::kLinesPaperIn), pins.paperOut});
                lines.push_back({head + std::string(pins.selected ? lt::kLinesSelected : lt::kLinesNotSelected),
                                 !pins.selected});
                lines.push_back({head + std::string(pins.error ? lt::kLinesError : lt::kLinesNoError), pins.error});
            }
        }
        const bool fromLines = !lines.empty();
        const link::StatusReport report = link::queryStatus(*m_port);
        for (const link::StatusLine &line : link::describe(report))
            lines.push_back(line);
        std::string array;
        bool trouble = false;
        for (const link::StatusLine &line : lines) {
            m_result.lines.push_back(line.text);
            trouble = trouble || line.error;
            array += std::string(array.empty() ? "" : ",") + "{\"text\":" + jsonString(line.text) +
                     ",\"error\":" + (line.error ? "true" : "false") + '}';
        }
        member("status", '[' + array + ']');
        if (!report.anyAnswer() && !fromLines) {
            m_result.exit = kExitUnreachable;
            m_result.outcome = std::string(m_interrupt.requested() ? t::kInterrupted : t::kFailed);
            member("ready", "false");
            return;
        }
        member("ready", trouble ? "false" : "true");
        if (trouble)
            problem();
        else
            done();
    }

    void quick(std::span<const std::uint8_t> bytes, const char *name, std::string_view sent)
    {
        const port::IoResult written = link::sendCommand(m_port, bytes);
        member("command", jsonString(name));
        if (written.ok() && written.count == bytes.size())
            done(afterPaneHead(sent));
        else
            failed(trimmed(link::commandFailureText(written.error)));
    }

    void settingGet()
    {
        const link::CommonSetting &setting = link::commonSettings()[std::size_t(m_request.settingRow)];
        Collected messages;
        link::EepromProtocol eeprom(messages);
        const std::uint8_t command = m_request.model->readCommandByte(setting.address);
        const std::string name = trimmed(setting.listText);
        member("setting", jsonString(name));
        if (!eeprom.SendEepromRead(m_port, command)) {
            failed(std::string(lt::kCommError));
            return;
        }
        if (!eeprom.ReadEepromReply(m_port)) {
            failed(messages.shown.empty() ? std::string(lt::kReplyFailed) : messages.shown.front());
            return;
        }
        const std::string low = upper(eeprom.ReplyLowText);
        member("low", jsonString(low));
        member("command", jsonString(link::readCommandText(command)));
        done(name + "：" + low);
    }

    void settingSet()
    {
        const link::CommonSetting &setting = link::commonSettings()[std::size_t(m_request.settingRow)];
        Collected messages;
        link::EepromProtocol eeprom(messages);
        member("setting", jsonString(trimmed(setting.listText)));
        member("value", std::to_string(m_request.value));
        member("command", jsonString(link::writeCommandText(m_request.settingRow, m_request.value)));
        if (eeprom.SendEepromWrite(m_port, std::uint8_t(m_request.value), 0x00, setting.address))
            done(messages.shown.empty() ? std::string(lt::kWriteDone) : messages.shown.front());
        else
            failed(messages.shown.empty() ? std::string(lt::kWriteFailed) : messages.shown.front());
    }

    void eepromGet()
    {
        Collected messages;
        link::EepromProtocol eeprom(messages);
        member("address", jsonString(hex2(m_request.address)));
        if (!eeprom.SendEepromReadGuarded(m_port, m_request.address, m_request.model->readOffset) ||
            !eeprom.ReadEepromReply(m_port)) {
            failed(messages.shown.empty() ? std::string(lt::kCommError) : messages.shown.front());
            return;
        }
        const std::string low = upper(eeprom.ReplyLowText), high = upper(eeprom.ReplyHighText);
        member("low", jsonString(low));
        member("high", jsonString(high));
        done(hex2(m_request.address) + "：" + low + high);
    }

    void eepromSet()
    {
        Collected messages;
        link::EepromProtocol eeprom(messages);
        member("address", jsonString(hex2(m_request.address)));
        member("low", jsonString(hex2(m_request.low)));
        member("high", jsonString(hex2(m_request.high)));
        if (eeprom.SendEepromWriteGuarded(m_port, m_request.low, m_request.high, m_request.address))
            done(messages.shown.empty() ? std::string(lt::kWriteDone) : messages.shown.front());
        else
            failed(messages.shown.empty() ? std::string(lt::kWriteFailed) : messages.shown.front());
    }

    // All 128 words, or the failure said in the words of the work that needed
    // them (nothing saved, nothing compared, nothing written).
    std::optional<link::EepromWords> readWords(std::string_view failureText)
    {
        const link::WordsReadResult read =
            link::readPrinterWords(m_port, *m_request.model, {}, [this] { return m_interrupt.requested(); });
        if (read.done())
            return read.words;
        failed(format(failureText, {std::to_string(read.count)}));
        return std::nullopt;
    }

    static std::string wordsJson(const link::EepromWords &words)
    {
        std::string array;
        for (std::uint16_t word : words)
            array += std::string(array.empty() ? "" : ",") + wordJson(word);
        return '[' + array + ']';
    }

    static std::string differencesJson(const std::vector<link::WordDifference> &differences)
    {
        std::string array;
        for (const link::WordDifference &d : differences)
            array += std::string(array.empty() ? "" : ",") + "{\"address\":" + jsonString(hex2(unsigned(d.address))) +
                     ",\"file\":" + wordJson(d.file) + ",\"printer\":" + wordJson(d.printer) + '}';
        return '[' + array + ']';
    }

    void dump()
    {
        const std::string time =
            link::isoTimeUtc(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
        const std::optional<link::EepromWords> words = readWords(lt::kBackupReadFailed);
        if (!words)
            return;
        const std::string text = link::formatBackup({m_request.model->model, time, POSMAINT_VERSION, *words});
        member("model", jsonString(m_request.model->listText));
        member("words", wordsJson(*words));
        if (m_request.file.empty()) {
            if (!m_request.json) {
                std::size_t from = 0;
                while (from < text.size()) {
                    const std::size_t end = text.find('\n', from);
                    m_result.lines.push_back(text.substr(from, end - from));
                    from = end + 1;
                }
            }
            done();
            return;
        }
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(utf8Path(m_request.file), ec);
        const std::string path =
            folder ? utf8Text(utf8Path(m_request.file) / utf8Path(fileNameOf(m_result.port) + ".txt")) : m_request.file;
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
        switch (files::saveFile(path, {bytes, text.size()})) {
        case files::FileError::None:
            member("file", jsonString(path));
            done(format(t::kDumpSaved, {path}));
            return;
        case files::FileError::NotRegular:
            failed(std::string(lt::kNotARegularFile) + " " + path);
            return;
        case files::FileError::WriteFailed:
            failed(std::string(lt::kWriteFileError) + " " + path);
            return;
        default:
            failed(std::string(lt::kCreateFileError) + " " + path);
            return;
        }
    }

    void diff()
    {
        const std::optional<link::EepromWords> words = readWords(lt::kCompareReadFailed);
        if (!words)
            return;
        const link::CompareResult result = link::compare(*m_request.backup, *words);
        member("differences", differencesJson(result.differences));
        if (result.same()) {
            done(std::string(lt::kCompareSame));
            return;
        }
        problem(format(lt::kCompareDiffers, {std::to_string(result.differences.size())}));
        for (const link::WordDifference &d : result.differences)
            m_result.lines.push_back(differenceLine(d));
    }

    void restore()
    {
        const std::optional<link::EepromWords> words = readWords(lt::kRestoreReadFailed);
        if (!words)
            return;
        if (link::compare(*m_request.backup, *words).same()) {
            member("written", "[]");
            done(std::string(lt::kRestoreNothing));
            return;
        }
        const link::RestoreResult result = link::restore(m_port, *m_request.model, *m_request.backup, *words, {},
                                                         [this] { return m_interrupt.requested(); });
        std::string written, list;
        for (int address : result.written) {
            written += std::string(written.empty() ? "" : ",") + jsonString(hex2(unsigned(address)));
            list += std::string(list.empty() ? "" : " ") + hex2(unsigned(address));
        }
        if (list.empty())
            list = std::string(lt::kNoneWritten);
        member("written", '[' + written + ']');
        member("not_equal", differencesJson(result.notEqual));
        const std::string count = std::to_string(result.written.size());
        switch (result.status) {
        case link::RestoreResult::Status::Done:
            done(format(lt::kRestoreDone, {count}));
            return;
        case link::RestoreResult::Status::NotEqual:
            problem(format(lt::kRestoreNotEqual, {count, std::to_string(result.notEqual.size())}));
            for (const link::WordDifference &d : result.notEqual)
                m_result.lines.push_back(differenceLine(d));
            return;
        case link::RestoreResult::Status::Failed:
            failed(format(lt::kRestoreFailed, {hex2(unsigned(std::max(result.failedAt, 0))), count, list}));
            return;
        case link::RestoreResult::Status::PortClosed:
        case link::RestoreResult::Status::Cancelled:
            failed(format(lt::kRestoreStopped, {count, list}));
            return;
        }
    }

    void send()
    {
        const auto *data = reinterpret_cast<const std::uint8_t *>(m_request.bytes.data());
        const port::IoResult written = link::sendCommand(m_port, {data, m_request.bytes.size()});
        member("sent", std::to_string(written.count));
        if (written.ok() && written.count == m_request.bytes.size())
            done(format(t::kSent, {std::to_string(written.count)}));
        else
            failed(trimmed(link::commandFailureText(written.error)));
    }

    void download()
    {
        const auto *data = reinterpret_cast<const std::uint8_t *>(m_request.bytes.data());
        link::DownloadOptions options;
        options.modeCommandFirst = m_request.model->downloadModeFirst;
        const std::size_t total = m_request.bytes.size();
        if (m_progress)
            options.onProgress = [this, total](std::size_t sent) { m_progress(m_result.port, sent, total); };
        options.cancelled = [this] { return m_interrupt.requested(); };
        const link::DownloadResult result = link::downloadFile(m_port, {data, total}, options);
        member("sent", std::to_string(result.sent));
        member("size", std::to_string(total));
        switch (result.status) {
        case link::DownloadResult::Status::Done:
            done(std::string(lt::kDownloadDone));
            return;
        case link::DownloadResult::Status::Cancelled:
        case link::DownloadResult::Status::PortClosed:
            failed(std::string(lt::kDownloadCancelled));
            return;
        case link::DownloadResult::Status::LineFeedFailed:
            failed(std::string(lt::kDownloadEndFailed));
            return;
        case link::DownloadResult::Status::ModeCommandFailed:
        case link::DownloadResult::Status::DataFailed:
            failed(std::string(lt::kDownloadDataFailed));
            return;
        }
    }

    const Request &m_request;
    PrinterResult &m_result;
    const std::shared_ptr<port::Port> &m_port;
    Interrupt &m_interrupt;
    const ProgressSink &m_progress;
};

} // namespace

void Interrupt::request()
{
    m_requested.store(true);
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<link::PendingOpen> &open : m_opens)
        open->cancel(); // interrupts the port once it is open
}

void Interrupt::track(const std::shared_ptr<link::PendingOpen> &open)
{
    std::lock_guard lock(m_mutex);
    m_opens.push_back(open);
    if (m_requested.load())
        open->cancel();
}

void Interrupt::untrack(const std::shared_ptr<link::PendingOpen> &open)
{
    std::lock_guard lock(m_mutex);
    m_opens.erase(std::remove(m_opens.begin(), m_opens.end(), open), m_opens.end());
}

PrinterResult runOnPrinter(const Request &request, const std::string &portName, const link::PortOpener &opener,
                           Interrupt &interrupt, const ProgressSink &progress)
{
    PrinterResult result;
    result.port = portName;
    if (interrupt.requested()) {
        result.exit = kExitUnreachable;
        result.outcome = std::string(t::kNotStarted);
        return result;
    }
    result.started = true;
    const auto start = Clock::now();
    auto pending = std::make_shared<link::PendingOpen>();
    interrupt.track(pending);
    const bool parallel = isParallelName(portName);
    // No probe: a command on fifty printers feeds no paper it was not asked to.
    link::OpenAttempt attempt = link::reopenPort(opener, portName, parallel ? port::PortKind::Parallel : port::PortKind::Serial,
                                                 request.settings, *pending);
    if (attempt.report.outcome != link::OpenOutcome::Opened || !attempt.port) {
        result.exit = kExitUnreachable;
        result.outcome = std::string(interrupt.requested() ? t::kInterrupted : t::kOpenFailed);
        const std::string text = link::openFailureText(!parallel, attempt.report);
        const std::string_view head = lt::kPortStatusStart; // the window's status pane says it so
        result.errors.push_back(text.rfind(head, 0) == 0 ? text.substr(head.size()) : text);
    } else {
        Run(request, result, attempt.port, interrupt, progress).go();
        (void)attempt.port->release();
        result.finished = !interrupt.requested() || result.exit == kExitOk;
        if (interrupt.requested() && result.exit != kExitOk)
            result.outcome = std::string(t::kInterrupted);
    }
    interrupt.untrack(pending);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

std::vector<PrinterResult> runOnPrinters(const Request &request, const link::PortOpener &opener, Interrupt &interrupt,
                                         const ProgressSink &progress,
                                         const std::function<void(const PrinterResult &)> &done)
{
    std::vector<PrinterResult> results(request.ports.size());
    std::atomic<std::size_t> next{0};
    std::mutex doneMutex;
    auto worker = [&] {
        for (std::size_t i = next++; i < results.size(); i = next++) {
            results[i] = runOnPrinter(request, request.ports[i], opener, interrupt, progress);
            if (done) {
                std::lock_guard lock(doneMutex);
                done(results[i]);
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(std::size_t(std::max(request.jobs, 1)), results.size());
    if (threads <= 1) {
        worker();
        return results;
    }
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < threads; ++k)
        pool.emplace_back(worker);
    for (std::thread &thread : pool)
        thread.join();
    return results;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

std::string jsonObject(const PrinterResult &result)
{
    std::string errors;
    for (const std::string &e : result.errors)
        errors += std::string(errors.empty() ? "" : ",") + jsonString(e);
    std::string lines;
    for (const std::string &l : result.lines)
        lines += std::string(lines.empty() ? "" : ",") + jsonString(l);
    std::string object = "{\"port\":" + jsonString(result.port) + ",\"exit\":" + std::to_string(result.exit) +
                         ",\"result\":" + jsonString(result.outcome) + ",\"time_ms\":" + std::to_string(result.took.count()) +
                         ",\"finished\":" + (result.finished ? "true" : "false") + ",\"lines\":[" + lines +
                         "],\"errors\":[" + errors + ']';
    if (!result.json.empty())
        object += ',' + result.json;
    return object + '}';
}

namespace {

// Display columns of UTF-8 text: CJK and full-width characters take two.
std::size_t columns(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

std::string padded(const std::string &text, std::size_t width)
{
    const std::size_t have = columns(text);
    return text + std::string(width > have ? width - have : 0, ' ');
}

} // namespace

std::string summaryTable(const std::vector<PrinterResult> &results)
{
    std::size_t portWidth = columns(t::kSummaryPort), resultWidth = columns(t::kSummaryResult);
    for (const PrinterResult &r : results) {
        portWidth = std::max(portWidth, columns(r.port));
        resultWidth = std::max(resultWidth, columns(r.outcome));
    }
    std::string table = padded(std::string(t::kSummaryPort), portWidth) + "  " +
                        padded(std::string(t::kSummaryResult), resultWidth) + "  " + std::string(t::kSummaryTime) + '\n';
    for (const PrinterResult &r : results) {
        char took[32];
        std::snprintf(took, sizeof took, "%.1f s", double(r.took.count()) / 1000.0);
        table += padded(r.port, portWidth) + "  " + padded(r.outcome, resultWidth) + "  " + (r.started ? took : "-") + '\n';
    }
    return table;
}

} // namespace posmaint::cli
