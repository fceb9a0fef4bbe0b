// Reading and saving the technician's files on Windows (see files.h).

#include "platform/files/files.h"

#include "platform/text/wide_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <windows.h>

namespace posmaint::files {

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return out;
}

std::size_t lastSeparator(const std::string &path) { return path.find_last_of("/\\"); }

// A name that Windows opens as a device rather than a file: anything in the
// device namespace (\\.\COM1, \\.\pipe\...), the global root, and in any
// folder the reserved names (NUL, CON, COM1, LPT1, ...), also with an
// extension or a colon after them.
bool isDeviceName(const std::string &path)
{
    const std::string head = upper(path.substr(0, 14));
    if (head.rfind("\\\\.\\", 0) == 0 || head.rfind("//./", 0) == 0 || head.rfind("\\\\?\\GLOBALROOT", 0) == 0)
        return true;
    const std::size_t slash = lastSeparator(path);
    std::string name = upper(path.substr(slash == std::string::npos ? 0 : slash + 1));
    if (name.size() == 2 && name[1] == ':') // "C:": a drive, not a file
        return true;
    if (slash == std::string::npos && name.size() > 2 && name[1] == ':')
        name.erase(0, 2); // "C:NUL"
    name = name.substr(0, name.find_first_of(".:"));
    name.erase(name.find_last_not_of(' ') + 1);
    static const char *const kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *reserved : kReserved)
        if (name == reserved)
            return true;
    if (name.size() >= 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0)) {
        const std::string_view rest = std::string_view(name).substr(3);
        // COM1..COM9 and the superscript digits ¹ ² ³ Windows also reserves.
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9')
            return true;
        if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3")
            return true;
    }
    return false;
}

void setErrno(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        errno = EACCES;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
        break;
    }
}

bool writeAll(HANDLE file, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// A new file beside `target` that nobody else can have opened.
HANDLE createTemporary(const std::string &target, std::string &name)
{
    const std::size_t slash = lastSeparator(target);
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Kept short so that the temporary name stays within the name limit.
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1, 200);
    unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                              reinterpret_cast<std::uintptr_t>(&name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08lx.tmp", static_cast<unsigned long>((seed >> 24) & 0xFFFFFFFFUL));
        name = dir + "." + base + suffix;
        const HANDLE file = CreateFileW(text::wideFromUtf8(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

ReadableFile::ReadableFile(const std::string &path)
{
    // Opening a device can have effects of its own (a serial port raises
    // DTR): refuse one by its name first.
    if (isDeviceName(path)) {
        m_error = FileError::NotRegular;
        return;
    }
    const std::wstring wide = text::wideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        m_error = FileError::CannotOpen;
        return;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        m_error = FileError::NotRegular;
        return;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_error = FileError::CannotOpen;
        return;
    }
    m_handle = file;
    // What was opened may not be what was looked at: a disk file, or nothing.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        m_error = FileError::NotRegular;
        return;
    }
    m_size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

ReadableFile::~ReadableFile()
{
    if (m_handle)
        CloseHandle(m_handle);
}

bool ReadableFile::read(std::uint8_t *into, std::size_t count)
{
    if (!ok())
        return false;
    std::size_t done = 0;
    while (done < count) {
        const DWORD chunk = DWORD(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(m_handle, into + done, chunk, &got, nullptr) || got == 0) {
            m_error = FileError::ReadFailed;
            return false;
        }
        done += got;
    }
    return true;
}

SaveTarget resolveSaveTarget(const std::string &path)
{
    if (isDeviceName(path))
        return {{}, FileError::NotRegular};
    const std::wstring wide = text::wideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A name still free: the save creates it.
        if (code == ERROR_FILE_NOT_FOUND)
            return {path, FileError::None};
        setErrno(code);
        return {{}, FileError::CannotCreate};
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return {{}, FileError::NotRegular};
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {path, FileError::None};
    // A symbolic link: the file at its end gets the contents, the link stays.
    const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setErrno(GetLastError());
        return {{}, FileError::CannotCreate};
    }
    SaveTarget target;
    BY_HANDLE_FILE_INFORMATION info{};
    std::wstring final(32768, L'\0');
    const DWORD length =
        GetFileInformationByHandle(file, &info) && GetFileType(file) == FILE_TYPE_DISK
            ? GetFinalPathNameByHandleW(file, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
            : 0;
    if (length == 0 || length >= final.size()) {
        target.error = FileError::CannotCreate;
        errno = EIO;
    } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        target.error = FileError::NotRegular;
    } else {
        final.resize(length);
        target.path = text::utf8FromWide(final);
    }
    CloseHandle(file);
    return target;
}

FileError saveFile(const std::string &path, std::span<const std::uint8_t> bytes)
{
    const SaveTarget target = resolveSaveTarget(path);
    if (target.error != FileError::None)
        return target.error;

    std::string temporary;
    const HANDLE file = createTemporary(target.path, temporary);
    if (file == INVALID_HANDLE_VALUE) {
        setErrno(GetLastError());
        return FileError::CannotCreate;
    }
    DWORD failure = ERROR_SUCCESS; // the code of the first step that failed
    auto step = [&failure](bool ok) {
        if (!ok && failure == ERROR_SUCCESS)
            failure = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
        return ok;
    };
    bool written = step(writeAll(file, bytes));
    written = written && step(FlushFileBuffers(file) != 0);
    written = step(CloseHandle(file) != 0) && written;
    const std::wstring wideTemporary = text::wideFromUtf8(temporary);
    const std::wstring wideTarget = text::wideFromUtf8(target.path);
    // A read-only target stays as it is. Windows' rename refuses to replace
    // it; Wine's does not, so ask first.
    const DWORD attributes = GetFileAttributesW(wideTarget.c_str());
    if (written && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        written = step(false);
    }
    // MoveFileExW replaces the target in one step: the old contents or the
    // new, never a part.
    if (!written || !step(MoveFileExW(wideTemporary.c_str(), wideTarget.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)) {
        DeleteFileW(wideTemporary.c_str());
        setErrno(failure);
        return FileError::WriteFailed;
    }
    return FileError::None;
}

} // namespace posmaint::files
