// posmaint-printer-sim: the simulated printer as a program, for the tool's
// run script, for tests and for training without a printer.

#include "sim/sim_printer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using posmaint::sim::Fault;
using posmaint::sim::SimPrinter;
namespace fs = std::filesystem;

// Prefixes every note, complaint and usage or startup error, so messages from the sim's thread and
// from main all name the program.
constexpr std::string_view kProgram = "posmaint-printer-sim";
// Longer command lines are dropped as they come, never held whole.
constexpr std::size_t kMaxCommandLine = 4096;

// Written verbatim by --help; the option names and defaults it lists match the parser in main and
// the defaults in Options, so a change to one belongs in the others.
constexpr std::string_view kUsage = R"(Usage: posmaint-printer-sim [OPTION]...
Runs a simulated receipt printer on a pseudo-terminal. The tool opens the
printed slave path (or the --link) as its serial port; every byte it sends is
logged decoded, one event a line, and EEPROM reads are answered.

Options:
  --tcp ADDRESS:PORT     listen on TCP instead, as a network printer (port 0
                         picks a free one; the address is printed as
                         "listening on HOST:PORT"); one connection is served
                         at a time, another is closed at once; vanish closes
                         the connection and the next one is served
  --link PATH            make PATH a symlink to the slave (replaces an
                         existing symlink, creates parent directories); left
                         in place on exit, pointing at the vanished slave,
                         so the port fails to open instead of falling back
                         to a real serial port
  --log FILE             append the log to FILE as well as printing it
  --eeprom FILE          load the configuration words from FILE (256 bytes:
                         low, high byte of each word in address order)
  --save-eeprom-on-exit  write the words back to the --eeprom FILE on exit
                         (a missing FILE then starts from factory contents;
                         a symlink is followed and kept; anything but a
                         regular file is refused)
  --fault NAME[:MS]      start with a fault: none, answer-late, answer-split,
                         answer-extra, answer-nothing, stop-taking; MS is the
                         delay of answer-late and answer-split (default 200)
  --xoff                 send XOFF when stop-taking starts, XON when it ends
  --rate BAUD            take bytes no faster than BAUD, 10 bits a byte
                         (default 0: unpaced)
  --download-gap MS      quiet time that ends download mode (default 500)
  --status STATE[,STATE] what the real-time status requests (10 04 n) report:
                         online (the default), offline, cover-open,
                         paper-near-end, paper-out, cutter-error, overheat,
                         unrecoverable, drawer-high; ignore leaves them
                         unanswered
  --ignore-writes        log EEPROM writes as WRITE-IGNORED, do not apply them
  --help                 show this and exit

Commands on standard input (when it is a terminal or a FIFO):
  fault NAME[:MS]   rate BAUD   xoff on|off   vanish   restart
  set ADDR VALUE    dump        save [FILE]   load FILE   help   quit
  status STATE[,STATE]   (replaces the whole state; "status" alone shows it)
  writes ignore|apply
A command line longer than 4096 bytes is ignored.
SIGINT or SIGTERM ends the program.

For a trainer:
  Map the tool's COM1 to the printer and start it in a terminal:
    posmaint-printer-sim --link ~/.config/posmaint/devices/com1
  The tool then opens COM1 as if a printer were on the cable. Or on the
  network, for the tool's address field (or posmaint-cli --port):
    posmaint-printer-sim --tcp 127.0.0.1:9100
  Then type faults and printer states while the trainee works:
    fault stop-taking       the printer takes nothing (paper jam, flow control)
    fault answer-nothing    EEPROM reads get no answer (wrong baud rate)
    status paper-out        the status requests report no paper
    status cover-open,paper-near-end
    writes ignore           EEPROM writes are not kept (a restore's check)
    vanish                  the cable is pulled; restart plugs it back
    fault none              everything normal again
)";

// Filled only by main's argument loop. Fields left at these defaults are mostly not pushed to the
// sim: rate 0 (unpaced), Fault::None, a default PrinterState and ignoreWrites false skip their
// setter calls.
struct Options {
    std::string tcp;
    std::string link;
    std::string logFile;
    std::string eeprom;
    bool saveEeprom = false;
    Fault fault = Fault::None;
    int faultMs = 200;
    bool xoff = false;
    int rate = 0;
    int downloadGapMs = 500;
    posmaint::sim::PrinterState state;
    bool ignoreWrites = false;
};

// Self-pipe: onSignal writes a byte to end [1] and the main loop polls end [0], so a signal wakes
// poll at once. Both ends stay -1 until pipe() succeeds, and the handlers are installed only after
// that.
int g_signalPipe[2] = {-1, -1};
// Set by the handler and also tested in the loop condition, so a quit does not depend on the pipe
// byte alone.
volatile std::sig_atomic_t g_signalled = 0;

// Does only a flag store and one write(), both allowed inside a handler. errno is saved and
// restored because write can change it under the code that was interrupted. The result is ignored:
// with the non-blocking pipe full, a byte is already waiting and the flag is set anyway.
extern "C" void onSignal(int)
{
    g_signalled = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Base 0 lets "0x7f" read as hex, "010" as octal and other digits as decimal. Empty text, trailing
// characters ("12ms"), overflow (errno set) and values outside [min, max] give nullopt. The copy
// supplies the terminating NUL that strtol needs.
std::optional<long> parseNumber(std::string_view text, long min, long max)
{
    const std::string s(text);
    if (s.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(s.c_str(), &end, 0); // 0x.. accepted
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return std::nullopt;
    return value;
}

// NAME or NAME:MS.
bool parseFaultSpec(std::string_view spec, Fault &fault, int &ms)
{
    // Without a colon, substr(0, npos) keeps the whole spec as the name. Example:
    // "answer-late:350" gives name "answer-late" and ms 350.
    const auto colon = spec.find(':');
    const auto parsed = posmaint::sim::parseFault(spec.substr(0, colon));
    if (!parsed)
        return false;
    // ms is written only when ":MS" is present, so the caller's value stays otherwise.
    if (colon != std::string_view::npos) {
        const auto value = parseNumber(spec.substr(colon + 1), 0, 3'600'000);
        if (!value)
            return false;
        ms = static_cast<int>(*value);
    }
    // Assigned last, so a bad name or bad delay leaves both fault and ms unchanged.
    fault = *parsed;
    return true;
}

// stdout and the --log file, written from the sim's thread and from main.
class Output {
public:
    // Append mode keeps earlier runs' logs. main opens it before the sim gets its log sink, so no
    // event line comes earlier.
    bool openLog(const std::string &path)
    {
        m_log = std::fopen(path.c_str(), "a");
        return m_log != nullptr;
    }
    ~Output()
    {
        if (m_log)
            std::fclose(m_log);
    }
    // The mutex keeps each line and its newline together while the sim's thread and main write at
    // once. Only event lines reach the --log file; note and complain go to stdout or stderr only.
    void logLine(const std::string &line)
    {
        std::lock_guard lock(m_mu);
        put(stdout, line);
        if (m_log)
            put(m_log, line);
    }
    void note(const std::string &text)
    {
        std::lock_guard lock(m_mu);
        put(stdout, std::string(kProgram) + ": " + text);
    }
    void complain(const std::string &text)
    {
        std::lock_guard lock(m_mu);
        put(stderr, std::string(kProgram) + ": " + text);
    }

private:
    // Flushing after every line lets someone watching stdout through a pipe, or tailing the log,
    // see each event as it happens.
    static void put(std::FILE *f, const std::string &line)
    {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fflush(f);
    }
    std::mutex m_mu;
    std::FILE *m_log = nullptr;
};

// Returns false with a one-line message in error. symlink_status does not follow links, so an
// existing or dangling symlink is replaced, while a regular file or a directory at the path is
// refused.
bool makeLink(const std::string &path, const std::string &target, std::string &error)
{
    std::error_code ec;
    const fs::path link(path);
    // A bare file name has no parent, and ec then stays clear.
    if (link.has_parent_path())
        fs::create_directories(link.parent_path(), ec);
    if (ec) {
        error = link.parent_path().string() + ": " + ec.message();
        return false;
    }
    const auto status = fs::symlink_status(link, ec);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = path + " exists and is not a symlink";
        return false;
    }
    // Made aside and renamed over, so the link never dangles half-made.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // The pid suffix keeps two running instances from sharing a temporary name. rename replaces an
    // existing link in one step. On failure errno comes from whichever of the two calls failed,
    // and the temporary is removed.
    if (::symlink(target.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The link is never removed: pointing at a vanished slave, the port fails to
// open, where without it the tool would fall back to a real serial port that
// may lead to someone else's device. The next start replaces it.
struct Session {
    Options options;
    SimPrinter sim;
    Output out;

    // Does nothing without --link. It reads slavePath() after a start, so calling it again after a
    // restart points the link at the new slave.
    bool link()
    {
        if (options.link.empty())
            return true;
        std::string error;
        if (!makeLink(options.link, sim.slavePath(), error)) {
            out.complain(error);
            return false;
        }
        out.note("link " + options.link + " -> " + sim.slavePath());
        return true;
    }

    // Starts the printer on a pty, or on TCP at `tcpAddress`, and says where.
    bool startPrinter(const std::string &tcpAddress)
    {
        std::string error;
        if (!options.tcp.empty()) {
            if (!sim.startTcp(tcpAddress, &error)) {
                out.complain("cannot listen: " + error);
                return false;
            }
            out.note("listening on " + sim.tcpAddress());
            return true;
        }
        if (!sim.start(&error)) {
            out.complain("cannot start: " + error);
            return false;
        }
        out.note("printer on " + sim.slavePath());
        return true;
    }

    // Prints eight words a row after the hex index of the row's first word. With 128 words that is
    // 16 rows, "00:" to "78:". The 64-byte buffer holds 3 prefix characters plus 8 × 5 for the
    // words and the NUL.
    void dump()
    {
        const auto words = sim.words();
        for (std::size_t row = 0; row < words.size(); row += 8) {
            char line[64];
            int at = std::snprintf(line, sizeof line, "%02zx:", row);
            for (std::size_t i = row; i < row + 8; ++i)
                at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %04x", words[i]);
            out.note(line);
        }
    }

    // False when the command asks to quit.
    bool command(const std::string &text)
    {
        std::istringstream in(text);
        std::string verb, a, b;
        in >> verb >> a >> b;
        if (verb.empty())
            return true;
        if (verb == "quit" || verb == "exit")
            return false;
        if (verb == "help") {
            out.note("commands: fault NAME[:MS], rate BAUD, xoff on|off, vanish, restart, "
                     "set ADDR VALUE, dump, save [FILE], load FILE, status STATE[,STATE], "
                     "writes ignore|apply, quit");
        } else if (verb == "fault") {
            // ms restarts at 200 for every command, so "fault answer-late" uses 200 and not the
            // delay of an earlier fault.
            Fault fault = Fault::None;
            int ms = 200;
            if (parseFaultSpec(a, fault, ms))
                sim.setFault(fault, std::chrono::milliseconds(ms));
            else
                out.note("unknown fault: " + a);
        } else if (verb == "rate") {
            // Unlike startup, rate 0 here is still passed to setLineRate.
            if (const auto baud = parseNumber(a, 0, 10'000'000))
                sim.setLineRate(static_cast<int>(*baud));
            else
                out.note("bad rate: " + a);
        } else if (verb == "xoff" && (a == "on" || a == "off")) {
            sim.setSendXoff(a == "on");
        } else if (verb == "status") {
            if (a.empty())
                out.note("status " + posmaint::sim::printerStateText(sim.printerState()));
            else if (const auto state = posmaint::sim::parsePrinterState(a))
                sim.setPrinterState(*state);
            else
                out.note("unknown status: " + a);
        } else if (verb == "writes" && (a == "ignore" || a == "apply")) {
            sim.setIgnoreWrites(a == "ignore");
        } else if (verb == "vanish") {
            sim.vanish();
        } else if (verb == "restart") {
            // On TCP the same port again, so the tool finds the printer.
            const std::string address = sim.tcpAddress();
            sim.stop();
            if (!startPrinter(address.empty() ? options.tcp : address))
                return true;
            link();
        } else if (verb == "set") {
            // 0..0x7F covers the 128 words. Example: "set 0x10 0xffff" calls setWord(16, 65535). A
            // bad address or value prints the usage line and writes nothing.
            const auto addr = parseNumber(a, 0, 0x7F);
            const auto value = parseNumber(b, 0, 0xFFFF);
            if (addr && value)
                sim.setWord(static_cast<int>(*addr), static_cast<std::uint16_t>(*value));
            else
                out.note("usage: set ADDR VALUE (ADDR 0..0x7f, VALUE 0..0xffff)");
        } else if (verb == "dump") {
            dump();
        } else if (verb == "save" || verb == "load") {
            // Without a file argument, save and load use --eeprom. If that is empty too, the
            // result is "save: no file" or "load: no file".
            const std::string file = a.empty() ? options.eeprom : a;
            const bool save = verb == "save";
            std::string error;
            if (file.empty())
                out.complain(verb + ": no file");
            else if (save ? sim.saveImage(file, &error) : sim.loadImage(file, &error))
                out.note((save ? "saved " : "loaded ") + file);
            else
                out.complain(error);
        } else {
            out.note("unknown command: " + text + " (try help)");
        }
        return true;
    }
};

// Exit status 2 marks bad usage, apart from the status 1 of failures at run time.
int usageError(const std::string &message)
{
    std::fprintf(stderr, "%s: %s (try --help)\n", kProgram.data(), message.c_str());
    return 2;
}

// Commands are read only from a FIFO or a terminal. Stdin redirected from a regular file or
// /dev/null is never watched, and the program then runs until a signal.
bool stdinTakesCommands()
{
    struct stat st{};
    return ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || ::isatty(STDIN_FILENO));
}

} // namespace

int main(int argc, char **argv)
{
    Session session;
    Options &opt = session.options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only arguments starting with "--" are split, so "--rate=9600" gives name "--rate" and
        // value "9600". "--log=" gives an empty value, which is later refused as needing a value.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // Without an inline value it consumes the next argument by advancing i, so "--log --xoff"
        // takes "--xoff" as the file name.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        // Returns at once, even if earlier arguments were bad or later ones are.
        if (name == "--help" || name == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        // The flags take no value, and "--xoff=1" is refused rather than silently accepted.
        if (name == "--save-eeprom-on-exit" || name == "--xoff" || name == "--ignore-writes") {
            if (inlineValue)
                return usageError(name + " takes no value");
            (name == "--xoff" ? opt.xoff : name == "--ignore-writes" ? opt.ignoreWrites : opt.saveEeprom) = true;
            continue;
        }
        // The value is taken before the name is checked, but an unknown name ends with a usage
        // error either way.
        const auto v = value();
        if (name != "--tcp" && name != "--link" && name != "--log" && name != "--eeprom" && name != "--fault" && name != "--rate"
            && name != "--download-gap" && name != "--status")
            return usageError("unknown option " + name);
        if (!v || v->empty())
            return usageError(name + " needs a value");
        if (name == "--tcp") {
            opt.tcp = *v;
        } else if (name == "--link") {
            opt.link = *v;
        } else if (name == "--log") {
            opt.logFile = *v;
        } else if (name == "--eeprom") {
            opt.eeprom = *v;
        } else if (name == "--fault") {
            if (!parseFaultSpec(*v, opt.fault, opt.faultMs))
                return usageError("bad fault " + *v);
        } else if (name == "--status") {
            const auto state = posmaint::sim::parsePrinterState(*v);
            if (!state)
                return usageError("bad status " + *v);
            opt.state = *state;
        } else if (name == "--rate") {
            const auto baud = parseNumber(*v, 0, 10'000'000);
            if (!baud)
                return usageError("bad rate " + *v);
            opt.rate = static_cast<int>(*baud);
        } else {
            // The gap must be at least 1 ms, whereas a fault delay may be 0.
            const auto ms = parseNumber(*v, 1, 3'600'000);
            if (!ms)
                return usageError("bad download gap " + *v);
            opt.downloadGapMs = static_cast<int>(*ms);
        }
    }
    // These checks run after the whole loop, so the order of options does not matter.
    if (opt.saveEeprom && opt.eeprom.empty())
        return usageError("--save-eeprom-on-exit needs --eeprom FILE");
    if (!opt.tcp.empty() && !opt.link.empty())
        return usageError("--link makes no sense with --tcp");

    SimPrinter &sim = session.sim;
    if (!opt.logFile.empty() && !session.out.openLog(opt.logFile)) {
        // errno here is the one left by the failed fopen in openLog.
        std::fprintf(stderr, "%s: %s: %s\n", kProgram.data(), opt.logFile.c_str(), std::strerror(errno));
        return 1;
    }
    if (!opt.eeprom.empty()) {
        std::error_code ec;
        std::string error;
        // When saving on exit, a missing file starts from factory contents, and a failed existence
        // check counts as missing. Otherwise the image must load, or the program exits before
        // starting the printer.
        if (opt.saveEeprom && !fs::exists(opt.eeprom, ec)) {
            session.out.note(opt.eeprom + " does not exist yet: factory contents");
        } else if (!sim.loadImage(opt.eeprom, &error)) {
            std::fprintf(stderr, "%s: %s\n", kProgram.data(), error.c_str());
            return 1;
        }
    }

    // Created before the handlers are installed, so onSignal never writes to descriptor -1.
    if (::pipe(g_signalPipe) != 0) {
        std::perror("pipe");
        return 1;
    }
    // Non-blocking keeps the handler from stalling on a full pipe. Close-on-exec keeps both ends
    // out of any child process.
    for (const int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SIGHUP, for example from a closing terminal, ends the program the same way as SIGINT and
    // SIGTERM.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The sink captures the session by reference, so lines from the sim's thread go through
    // Output's mutex.
    sim.setLogSink([&session](const std::string &line) { session.out.logLine(line); });
    // These settings are applied before the printer starts, so they are already in force when the
    // first byte arrives.
    sim.setDownloadIdleGap(std::chrono::milliseconds(opt.downloadGapMs));
    sim.setSendXoff(opt.xoff);
    if (opt.rate > 0)
        sim.setLineRate(opt.rate);
    if (opt.fault != Fault::None)
        sim.setFault(opt.fault, std::chrono::milliseconds(opt.faultMs));
    if (opt.state != posmaint::sim::PrinterState{})
        sim.setPrinterState(opt.state);
    if (opt.ignoreWrites)
        sim.setIgnoreWrites(true);

    // Used only by the save at exit.
    std::string error;
    if (!session.startPrinter(opt.tcp))
        return 1;
    // A failed link stops the already started printer before exiting.
    if (!session.link()) {
        sim.stop();
        return 1;
    }

    bool watchStdin = stdinTakesCommands();
    std::string pending;
    bool overLong = false; // dropping the rest of a line that was too long
    // The flag is looked at as well as the pipe, and the wait is bounded: a
    // runtime that defers signal handlers (as ThreadSanitizer does) may run
    // one only after the wait it arrived before has begun.
    for (bool quit = false; !quit && !g_signalled;) {
        // The array is rebuilt on each pass. Passing a count of 1 leaves stdin out once it stops
        // being watched.
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // The 250 ms timeout bounds each wait, so g_signalled is rechecked at least that often.
        if (::poll(fds, watchStdin ? 2 : 1, 250) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any signal byte ends the loop. The byte is left unread, which does not matter because
        // the process is leaving.
        if (fds[0].revents & POLLIN)
            break;
        // POLLHUP and POLLERR are included so a closed FIFO writer is seen. The following read
        // returns 0, and stdin is then dropped.
        if (watchStdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) { // end of input: keep running until a signal
                watchStdin = false;
                continue;
            }
            // Each byte is looked at once: a line only ever grows to the limit.
            const std::string_view input(buffer, static_cast<std::size_t>(n));
            // Splits the buffer at newlines. Text after the last newline stays in pending until a
            // later read completes the line.
            for (std::size_t at = 0; at < input.size() && !quit;) {
                const std::size_t nl = input.find('\n', at);
                const std::string_view piece = input.substr(at, nl == std::string_view::npos ? nl : nl - at);
                // Example: with 4000 bytes pending and a 200-byte piece, 4200 exceeds 4096. The
                // line is dropped with one complaint, and its remaining pieces are skipped until
                // the newline resets overLong.
                if (!overLong && pending.size() + piece.size() > kMaxCommandLine) {
                    overLong = true;
                    pending.clear();
                    session.out.complain("command line longer than " + std::to_string(kMaxCommandLine)
                                         + " bytes ignored");
                }
                if (!overLong)
                    pending.append(piece);
                if (nl == std::string_view::npos)
                    break;
                // A quit stops the scan, so any commands later in the same buffer are not run.
                if (!overLong)
                    quit = !session.command(pending);
                pending.clear();
                overLong = false;
                at = nl + 1;
            }
        }
    }

    // Every way out of the loop (quit, signal, poll error) ends here. The exit status is 0 unless
    // the requested save fails.
    sim.stop();
    int status = 0;
    if (opt.saveEeprom) {
        if (sim.saveImage(opt.eeprom, &error)) {
            session.out.note("saved " + opt.eeprom);
        } else {
            std::fprintf(stderr, "%s: %s\n", kProgram.data(), error.c_str());
            status = 1;
        }
    }
    return status;
}
