#pragma once

// Reading and saving the files a technician picks in a file dialog.
//
// A name in a dialog can lead to anything: a FIFO (opening it for reading
// waits for a writer, reading it waits for data), a device (/dev/zero reads
// forever, /dev/null reads as empty), a directory. Only regular files are
// read, and the check is made without opening anything else. A save goes to
// a temporary file beside its target and is renamed into place, so a failed
// write never leaves half a file; it never replaces a device node or a FIFO
// with a file, and a symbolic link keeps pointing where it did while the
// file it points to gets the new contents.
//
// Paths are UTF-8. files.cpp is the POSIX backend, files_win32.cpp the
// Windows one: there a device is also a reserved name (NUL, CON, COM1, ...)
// or a path in the device namespace (\\.\...), and the rename is
// MoveFileExW with write-through.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace posmaint::files {

enum class FileError {
    None,
    CannotOpen, // missing, no permission, or the open failed
    NotRegular, // a directory, a device, a FIFO or a socket
    ReadFailed, // the read failed or ended early
    CannotCreate,
    WriteFailed,
};

// An opened regular file. Opening never blocks: a name that does not lead to
// a regular file is refused before it is opened, and what was opened is
// checked again (it may have been replaced in between).
class ReadableFile {
public:
    explicit ReadableFile(const std::string &path);
    ~ReadableFile();
    ReadableFile(const ReadableFile &) = delete;
    ReadableFile &operator=(const ReadableFile &) = delete;

    FileError error() const { return m_error; }
    bool ok() const { return m_error == FileError::None; }
    long long size() const { return m_size; }

    // Reads the first `count` bytes. False, with error() ReadFailed, when the
    // file gives fewer.
    bool read(std::uint8_t *into, std::size_t count);

private:
#ifdef _WIN32
    void *m_handle = nullptr; // a HANDLE
#else
    int m_fd = -1;
#endif
    long long m_size = 0;
    FileError m_error = FileError::None;
};

// Where a save to `path` writes: `path` itself, or the end of its chain of
// symbolic links. Empty with NotRegular when that is something other than a
// regular file or a name still free.
struct SaveTarget {
    std::string path;
    FileError error = FileError::None;
};
SaveTarget resolveSaveTarget(const std::string &path);

// Writes `bytes` to the save target of `path`: a temporary file in the same
// directory, flushed to the disk and renamed over the target. An existing
// file keeps its permissions; a new one gets 0666 less the umask. On any
// failure the target is unchanged and the temporary file removed, and errno
// says why (for CannotCreate and WriteFailed).
FileError saveFile(const std::string &path, std::span<const std::uint8_t> bytes);

} // namespace posmaint::files
