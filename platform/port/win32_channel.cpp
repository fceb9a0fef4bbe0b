#include "platform/port/win32_channel.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace posmaint::port {

PortError portErrorFromWin32(std::uint32_t code, Win32ErrorContext context)
{
    const bool opening = context == Win32ErrorContext::Open;
    switch (code) {
    case ERROR_SUCCESS:
        return PortError::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
        return opening ? PortError::NoSuchDevice : PortError::DeviceGone;
    case ERROR_ACCESS_DENIED:
        // A communications device already open answers a second CreateFile
        // with this; a USB adapter pulled out answers I/O with it.
        return opening ? PortError::Busy : PortError::DeviceGone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return opening ? PortError::Busy : PortError::IoError;
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
        return opening ? PortError::NoSuchDevice : PortError::DeviceGone;
    case ERROR_OUT_OF_PAPER:
        return PortError::OutOfPaper;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return context == Win32ErrorContext::Settings ? PortError::SettingsRefused
               : opening                              ? PortError::NoSuchDevice
                                                      : PortError::IoError;
    default:
        return PortError::IoError;
    }
}

std::string win32DevicePath(std::string_view name)
{
    auto numbered = [&name](std::string_view prefix, int highest) {
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 3)
            return 0;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(name[i])) != prefix[i])
                return 0;
        int n = 0;
        for (const char c : name.substr(prefix.size())) {
            if (c < '0' || c > '9')
                return 0;
            n = n * 10 + (c - '0');
        }
        return name[prefix.size()] != '0' && n >= 1 && n <= highest ? n : 0;
    };
    if (const int n = numbered("COM", 255))
        return "\\\\.\\COM" + std::to_string(n);
    if (const int n = numbered("LPT", 9))
        return "\\\\.\\LPT" + std::to_string(n);
    const bool drive = name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
                       (name[2] == '\\' || name[2] == '/');
    if (drive || name.starts_with("\\\\"))
        return std::string(name);
    return {};
}

namespace {

using namespace std::chrono_literals;

// How long the outstanding one-byte read waits for its byte before it ends
// empty and is started again: any value works, this one keeps the restarts
// rare.
constexpr DWORD kFirstByteWaitMs = 60'000;
// How often a hang-up watch asks the driver whether the device is still there.
constexpr DWORD kHangUpCheckMs = 100;

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

DWORD toMilliseconds(Clock::Duration d)
{
    if (d <= Clock::Duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

HANDLE manualResetEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

} // namespace

// The handle, the overlapped operations in flight and their buffers. Each
// side has its own lock: the writing thread and a purge share the output
// side, the reading thread and a purge the input side.
struct Win32Channel::Io {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE wakeEvent = nullptr;
    bool comm = false; // the driver answers the communications calls

    std::mutex outputMutex;
    OVERLAPPED writeOv{};
    HANDLE writeEvent = nullptr;
    bool writing = false;
    std::vector<std::uint8_t> writeBuffer; // stays put while the write is in flight

    std::mutex inputMutex;
    OVERLAPPED waitOv{};
    HANDLE waitEvent = nullptr;
    bool waiting = false;              // the one-byte read is outstanding
    std::uint8_t waitByte = 0;         // where it lands
    std::vector<std::uint8_t> pending; // read ahead, not yet handed out
    OVERLAPPED readOv{};
    HANDLE readEvent = nullptr;

    ~Io()
    {
        for (HANDLE h : {wakeEvent, writeEvent, waitEvent, readEvent})
            if (h != nullptr)
                ::CloseHandle(h);
    }

    PortError ioError(DWORD code) const { return portErrorFromWin32(code, Win32ErrorContext::Io); }

    // The driver's queue counts, or the error that says the device is gone.
    PortError queues(COMSTAT &status)
    {
        status = COMSTAT{};
        if (!comm)
            return PortError::None;
        DWORD errors = 0;
        if (!::ClearCommError(handle, &errors, &status))
            return ioError(::GetLastError());
        return PortError::None;
    }

    // With outputMutex held. Collects the write in flight if it has ended
    // (or waits for that); an abandoned write (cancelled) is no failure.
    PortError finishWrite(bool wait)
    {
        if (!writing)
            return PortError::None;
        DWORD n = 0;
        if (::GetOverlappedResult(handle, &writeOv, &n, wait ? TRUE : FALSE)) {
            writing = false;
            return PortError::None;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return PortError::None;
        writing = false;
        return error == ERROR_OPERATION_ABORTED ? PortError::None : ioError(error);
    }

    // With inputMutex held. Collects the one-byte read if it has ended.
    PortError finishWait(bool wait)
    {
        if (!waiting)
            return PortError::None;
        DWORD n = 0;
        if (::GetOverlappedResult(handle, &waitOv, &n, wait ? TRUE : FALSE)) {
            waiting = false;
            if (n == 1)
                pending.push_back(waitByte);
            return PortError::None;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return PortError::None;
        waiting = false;
        return error == ERROR_OPERATION_ABORTED ? PortError::None : ioError(error);
    }

    // With inputMutex held. Ends the one-byte read; its byte, if it came,
    // stays in `pending`.
    PortError cancelWait()
    {
        if (!waiting)
            return PortError::None;
        ::CancelIoEx(handle, &waitOv);
        return finishWait(true);
    }

    PortError cancelWrite()
    {
        if (!writing)
            return PortError::None;
        ::CancelIoEx(handle, &writeOv);
        return finishWrite(true);
    }
};

class Win32Channel::Win32ModemLines final : public ModemLines {
public:
    Win32ModemLines(HANDLE handle, bool supported) : m_handle(handle), m_supported(supported) {}

    bool supported() const override { return m_supported; }
    Reading dsr() override { return line(MS_DSR_ON); }
    Reading cts() override { return line(MS_CTS_ON); }
    PortError setDtr(bool on) override
    {
        if (!m_supported || m_dtrByDriver)
            return PortError::None;
        return escape(on ? SETDTR : CLRDTR);
    }
    PortError setRts(bool on) override
    {
        if (!m_supported || m_rtsByDriver)
            return PortError::None;
        return escape(on ? SETRTS : CLRRTS);
    }

    // The driver drives a line itself under handshaking: it is not ours to set.
    void setDriverOwned(bool dtr, bool rts)
    {
        m_dtrByDriver = dtr;
        m_rtsByDriver = rts;
    }

    static bool probe(HANDLE handle)
    {
        DWORD status = 0;
        return ::GetCommModemStatus(handle, &status) != FALSE;
    }

private:
    Reading line(DWORD mask)
    {
        if (!m_supported)
            return {PortError::None, true};
        DWORD status = 0;
        if (!::GetCommModemStatus(m_handle, &status))
            return {portErrorFromWin32(::GetLastError(), Win32ErrorContext::Io), false};
        return {PortError::None, (status & mask) != 0};
    }

    PortError escape(DWORD function)
    {
        if (!::EscapeCommFunction(m_handle, function))
            return portErrorFromWin32(::GetLastError(), Win32ErrorContext::Io);
        return PortError::None;
    }

    HANDLE m_handle;
    bool m_supported;
    bool m_dtrByDriver = false;
    bool m_rtsByDriver = false;
};

Win32Channel::Opened Win32Channel::open(const std::string &path, PortKind kind)
{
    auto io = std::make_unique<Io>();
    const DWORD access = kind == PortKind::Serial ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_WRITE;
    // Share mode 0: communications devices are opened exclusively.
    io->handle = ::CreateFileW(widen(path).c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (io->handle == INVALID_HANDLE_VALUE)
        return {nullptr, portErrorFromWin32(::GetLastError(), Win32ErrorContext::Open)};
    auto fail = [&io](PortError error) {
        ::CloseHandle(io->handle);
        io->handle = INVALID_HANDLE_VALUE;
        return Opened{nullptr, error};
    };
    // A disk file or a pipe is no port.
    if (::GetFileType(io->handle) != FILE_TYPE_CHAR)
        return fail(PortError::NoSuchDevice);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    io->comm = ::GetCommState(io->handle, &dcb) != FALSE;
    if (kind == PortKind::Serial && !io->comm)
        return fail(PortError::NoSuchDevice);
    if (io->comm) {
        // Reads: what is there at once; with nothing there, wait for the
        // first byte (the one-byte read of waitReady relies on that). Writes:
        // no time-out of the driver's own, since Port keeps the deadline and
        // cancels the write when it passes.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = kFirstByteWaitMs;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = 0;
        if (!::SetCommTimeouts(io->handle, &t))
            return fail(portErrorFromWin32(::GetLastError(), Win32ErrorContext::Open));
    }
    io->wakeEvent = manualResetEvent();
    io->writeEvent = manualResetEvent();
    io->waitEvent = manualResetEvent();
    io->readEvent = manualResetEvent();
    if (!io->wakeEvent || !io->writeEvent || !io->waitEvent || !io->readEvent)
        return fail(PortError::IoError);
    return {std::unique_ptr<Win32Channel>(new Win32Channel(std::move(io), kind, path)), PortError::None};
}

Win32Channel::Win32Channel(std::unique_ptr<Io> io, PortKind kind, std::string path)
    : m_io(std::move(io)),
      m_kind(kind),
      m_path(std::move(path))
{
    const bool modem = kind == PortKind::Serial && m_io->comm && Win32ModemLines::probe(m_io->handle);
    m_modem = std::make_unique<Win32ModemLines>(m_io->handle, modem);
}

Win32Channel::~Win32Channel() { close(); }

ChannelIo Win32Channel::write(std::span<const std::uint8_t> bytes)
{
    Io &io = *m_io;
    std::lock_guard lock(io.outputMutex);
    if (const PortError e = io.finishWrite(false); e != PortError::None)
        return {e, 0};
    if (io.writing || bytes.empty())
        return {};
    // One write of the driver takes at most this much; Port offers the rest again.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    io.writeBuffer.assign(bytes.begin(), bytes.begin() + size);
    io.writeOv = OVERLAPPED{};
    io.writeOv.hEvent = io.writeEvent;
    ::ResetEvent(io.writeEvent);
    if (::WriteFile(io.handle, io.writeBuffer.data(), size, nullptr, &io.writeOv)) {
        DWORD n = 0;
        if (!::GetOverlappedResult(io.handle, &io.writeOv, &n, TRUE))
            return {io.ioError(::GetLastError()), 0};
        return {PortError::None, n};
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING)
        return {io.ioError(error), 0};
    // The driver has the bytes: outputQueued() counts them until they are sent.
    io.writing = true;
    return {PortError::None, size};
}

ChannelIo Win32Channel::outputQueued()
{
    Io &io = *m_io;
    std::lock_guard lock(io.outputMutex);
    if (const PortError e = io.finishWrite(false); e != PortError::None)
        return {e, 0};
    COMSTAT status{};
    if (const PortError e = io.queues(status); e != PortError::None)
        return {e, 0};
    // The driver's count covers the unfinished write where it keeps one
    // (Windows' serial driver does; Wine on a pseudo-terminal reports 0).
    std::size_t queued = status.cbOutQue;
    if (io.writing)
        queued = std::max(queued, io.writeBuffer.size());
    return {PortError::None, queued};
}

ChannelIo Win32Channel::inputQueued()
{
    if (!hasInput())
        return {PortError::NotSupported, 0};
    Io &io = *m_io;
    std::lock_guard lock(io.inputMutex);
    if (const PortError e = io.finishWait(false); e != PortError::None)
        return {e, 0};
    // While the one-byte read is outstanding nothing had arrived when it
    // started; a byte now would end it, and the next wait says so.
    if (io.waiting)
        return {PortError::None, io.pending.size()};
    COMSTAT status{};
    if (const PortError e = io.queues(status); e != PortError::None)
        return {e, 0};
    return {PortError::None, io.pending.size() + status.cbInQue};
}

ChannelIo Win32Channel::read(std::span<std::uint8_t> buffer)
{
    if (!hasInput())
        return {PortError::NotSupported, 0};
    Io &io = *m_io;
    std::lock_guard lock(io.inputMutex);
    if (const PortError e = io.finishWait(false); e != PortError::None)
        return {e, 0};
    const std::size_t early = std::min(buffer.size(), io.pending.size());
    std::copy_n(io.pending.begin(), early, buffer.begin());
    io.pending.erase(io.pending.begin(), io.pending.begin() + static_cast<std::ptrdiff_t>(early));
    buffer = buffer.subspan(early);
    if (buffer.empty() || io.waiting)
        return {PortError::None, early};
    COMSTAT status{};
    if (const PortError e = io.queues(status); e != PortError::None)
        return {e, early};
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), status.cbInQue));
    if (want == 0)
        return {PortError::None, early};
    // The bytes are there, so with the port's read time-outs this returns at once.
    io.readOv = OVERLAPPED{};
    io.readOv.hEvent = io.readEvent;
    ::ResetEvent(io.readEvent);
    DWORD n = 0;
    if (!::ReadFile(io.handle, buffer.data(), want, nullptr, &io.readOv) && ::GetLastError() != ERROR_IO_PENDING)
        return {io.ioError(::GetLastError()), early};
    if (!::GetOverlappedResult(io.handle, &io.readOv, &n, TRUE))
        return {io.ioError(::GetLastError()), early};
    return {PortError::None, early + n};
}

PortError Win32Channel::flush(bool output, bool input)
{
    Io &io = *m_io;
    DWORD purge = 0;
    if (output) {
        std::lock_guard lock(io.outputMutex);
        // What the driver has not sent never goes out later.
        if (const PortError e = io.cancelWrite(); e != PortError::None)
            return e;
        purge |= PURGE_TXABORT | PURGE_TXCLEAR;
        if (io.comm && !::PurgeComm(io.handle, purge))
            return io.ioError(::GetLastError());
    }
    if (input && hasInput()) {
        std::lock_guard lock(io.inputMutex);
        if (const PortError e = io.cancelWait(); e != PortError::None)
            return e;
        io.pending.clear();
        if (io.comm && !::PurgeComm(io.handle, PURGE_RXABORT | PURGE_RXCLEAR))
            return io.ioError(::GetLastError());
    }
    return PortError::None;
}

ChannelIo Win32Channel::discardOutput()
{
    Io &io = *m_io;
    std::lock_guard lock(io.outputMutex);
    if (const PortError e = io.finishWrite(false); e != PortError::None)
        return {e, 0};
    // The driver's count first (Windows' covers the unfinished write), then
    // how far the unfinished write got: it is known only once it has ended.
    COMSTAT status{};
    const PortError counted = io.queues(status);
    std::size_t discarded = counted == PortError::None ? status.cbOutQue : 0;
    if (io.writing) {
        ::CancelIoEx(io.handle, &io.writeOv);
        DWORD sent = 0;
        const BOOL ended = ::GetOverlappedResult(io.handle, &io.writeOv, &sent, TRUE);
        const DWORD error = ended ? ERROR_SUCCESS : ::GetLastError();
        io.writing = false;
        const std::size_t unsent = io.writeBuffer.size() - std::min<std::size_t>(sent, io.writeBuffer.size());
        discarded = std::max(discarded, unsent);
        if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED)
            return {io.ioError(error), discarded};
    }
    if (counted != PortError::None)
        return {counted, discarded};
    if (io.comm && !::PurgeComm(io.handle, PURGE_TXABORT | PURGE_TXCLEAR))
        return {io.ioError(::GetLastError()), discarded};
    return {PortError::None, discarded};
}

ChannelSettings settingsFromDcb(const DCB &dcb)
{
    ChannelSettings s;
    s.baud = static_cast<int>(dcb.BaudRate);
    s.dataBits = dcb.ByteSize;
    s.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    s.parity = dcb.Parity == ODDPARITY ? Parity::Odd : dcb.Parity == EVENPARITY ? Parity::Even : Parity::None;
    s.parityCheck = dcb.fParity != 0;
    // Windows has no line discipline: bytes pass as they are, DCD gates
    // nothing, the receiver is always on.
    s.raw = dcb.fBinary != 0 && !dcb.fNull && !dcb.fErrorChar;
    s.local = true;
    s.receiver = true;
    // CTS gating our output is what counts; Wine reports the RTS side of
    // the handshake as plain "enabled".
    s.rtsCtsFlow = dcb.fOutxCtsFlow != 0;
    s.xonOutput = dcb.fOutX != 0;
    s.xonInput = dcb.fInX != 0;
    s.xonAny = false;
    s.xonChar = static_cast<std::uint8_t>(dcb.XonChar);
    s.xoffChar = static_cast<std::uint8_t>(dcb.XoffChar);
    s.hangUpOnClose = false;
    s.minChars = 0;
    s.timeTenths = 0;
    return s;
}

void fillDcb(const ChannelSettings &s, DCB &dcb)
{
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.dataBits);
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.Parity = s.parity == Parity::Odd ? ODDPARITY : s.parity == Parity::Even ? EVENPARITY : NOPARITY;
    dcb.fParity = s.parityCheck ? TRUE : FALSE;
    dcb.fBinary = TRUE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE; // an error must not stall every later call until ClearCommError
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = s.xonOutput ? TRUE : FALSE;
    dcb.fInX = s.xonInput ? TRUE : FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = static_cast<char>(s.xonChar);
    dcb.XoffChar = static_cast<char>(s.xoffChar);
    // The three flow controls are exclusive: without CTS/RTS or XON/XOFF the
    // port runs DSR/DTR, which the driver enforces on output (the printer
    // drops DSR while it cannot take more) with DTR on.
    const bool dsrDtr = !s.rtsCtsFlow && !s.xonOutput && !s.xonInput;
    dcb.fOutxCtsFlow = s.rtsCtsFlow ? TRUE : FALSE;
    dcb.fRtsControl = s.rtsCtsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutxDsrFlow = dsrDtr ? TRUE : FALSE;
    dcb.fDtrControl = dsrDtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
}

PortError Win32Channel::getSettings(ChannelSettings &out)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_io->handle, &dcb))
        return portErrorFromWin32(::GetLastError(), Win32ErrorContext::Settings);
    out = settingsFromDcb(dcb);
    return PortError::None;
}

PortError Win32Channel::setSettings(const ChannelSettings &s)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_io->handle, &dcb))
        return portErrorFromWin32(::GetLastError(), Win32ErrorContext::Settings);
    fillDcb(s, dcb);
    if (!::SetCommState(m_io->handle, &dcb))
        return portErrorFromWin32(::GetLastError(), Win32ErrorContext::Settings);
    m_modem->setDriverOwned(false, s.rtsCtsFlow);
    return PortError::None;
}

ModemLines &Win32Channel::modemLines() { return *m_modem; }

WaitResult Win32Channel::waitReady(Readiness what, Clock::Duration realTimeout)
{
    using Outcome = WaitResult::Outcome;
    Io &io = *m_io;
    const DWORD timeout = toMilliseconds(realTimeout);
    if (::WaitForSingleObject(io.wakeEvent, 0) == WAIT_OBJECT_0)
        return {Outcome::Woken, PortError::None};

    HANDLE device = nullptr;
    if (what == Readiness::Output) {
        std::lock_guard lock(io.outputMutex);
        if (const PortError e = io.finishWrite(false); e != PortError::None)
            return {Outcome::Failed, e};
        if (!io.writing)
            return {Outcome::Ready, PortError::None};
        device = io.writeEvent;
    } else if (what == Readiness::Input) {
        if (!hasInput())
            return {Outcome::Failed, PortError::NotSupported};
        std::lock_guard lock(io.inputMutex);
        if (const PortError e = io.finishWait(false); e != PortError::None)
            return {Outcome::Failed, e};
        if (!io.pending.empty())
            return {Outcome::Ready, PortError::None};
        if (!io.waiting) {
            COMSTAT status{};
            if (const PortError e = io.queues(status); e != PortError::None)
                return {Outcome::Failed, e};
            if (status.cbInQue > 0)
                return {Outcome::Ready, PortError::None};
            io.waitOv = OVERLAPPED{};
            io.waitOv.hEvent = io.waitEvent;
            ::ResetEvent(io.waitEvent);
            if (!::ReadFile(io.handle, &io.waitByte, 1, nullptr, &io.waitOv) && ::GetLastError() != ERROR_IO_PENDING)
                return {Outcome::Failed, io.ioError(::GetLastError())};
            io.waiting = true;
        }
        device = io.waitEvent;
    }

    // Windows signals no hang-up on a handle, and Wine lets a read outlive
    // the far end closing: while waiting the driver is asked in short steps
    // whether the device is still there (a USB adapter pulled out, a
    // pseudo-terminal whose master closed).
    const bool watch = what != Readiness::None;
    const HANDLE events[2] = {io.wakeEvent, device};
    for (DWORD left = timeout;;) {
        if (what == Readiness::HangUp) {
            COMSTAT status{};
            if (const PortError e = io.queues(status); e != PortError::None)
                return {Outcome::Failed, e};
        }
        const DWORD step = watch ? std::min(left, kHangUpCheckMs) : left;
        const DWORD n = ::WaitForMultipleObjects(device ? 2 : 1, events, FALSE, step);
        if (n == WAIT_OBJECT_0)
            return {Outcome::Woken, PortError::None};
        if (n == WAIT_OBJECT_0 + 1)
            return {Outcome::Ready, PortError::None};
        if (n != WAIT_TIMEOUT)
            return {Outcome::Failed, PortError::IoError};
        left -= step;
        if (left == 0)
            return {Outcome::TimedOut, PortError::None};
        if (what != Readiness::HangUp) {
            COMSTAT status{};
            if (const PortError e = io.queues(status); e != PortError::None)
                return {Outcome::Failed, e};
        }
    }
}

void Win32Channel::wake()
{
    // Stays set: every later wait returns at once.
    ::SetEvent(m_io->wakeEvent);
}

PortError Win32Channel::close()
{
    Io &io = *m_io;
    if (io.handle == INVALID_HANDLE_VALUE)
        return PortError::None;
    {
        std::lock_guard lock(io.outputMutex);
        io.cancelWrite();
    }
    {
        std::lock_guard lock(io.inputMutex);
        io.cancelWait();
    }
    const BOOL closed = ::CloseHandle(io.handle);
    io.handle = INVALID_HANDLE_VALUE;
    return closed ? PortError::None : portErrorFromWin32(::GetLastError(), Win32ErrorContext::Io);
}

bool devicePresent(const std::string &path)
{
    // "\\.\COM3": ask for the device name's target, which opens nothing.
    if (path.starts_with("\\\\.\\")) {
        wchar_t target[512];
        return ::QueryDosDeviceW(widen(path.substr(4)).c_str(), target, DWORD(std::size(target))) != 0;
    }
    return !path.empty() && ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace posmaint::port
