// The Windows backend of files.h: only disk files are read, devices are
// refused before anything is opened, a save replaces its target in one step
// or leaves it as it was, and names are UTF-8.

#include "platform/files/files.h"
#include "platform/text/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

namespace posmaint::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path utf8Path(const std::string &text) { return fs::path(std::u8string(text.begin(), text.end())); }

class FilesWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t base[MAX_PATH + 1] = {};
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, base), 0u);
        dir = text::utf8FromWide(base) + "posmaint-文件-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount64());
        ASSERT_TRUE(CreateDirectoryW(text::wideFromUtf8(dir).c_str(), nullptr));
    }
    void TearDown() override
    {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(utf8Path(dir), ec))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(utf8Path(dir), ec);
    }

    std::string path(const std::string &name) const { return dir + "\\" + name; }
    std::string write(const std::string &name, const std::string &content)
    {
        const HANDLE file = CreateFileW(text::wideFromUtf8(path(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr));
        CloseHandle(file);
        return path(name);
    }
    // The whole file through ReadableFile, or the error.
    static std::pair<FileError, std::string> readAll(const std::string &at)
    {
        ReadableFile file(at);
        if (!file.ok())
            return {file.error(), {}};
        std::string bytes(std::size_t(file.size()), '\0');
        if (!bytes.empty() && !file.read(reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size()))
            return {file.error(), {}};
        return {FileError::None, bytes};
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(utf8Path(dir))) {
            const std::u8string name = entry.path().filename().u8string();
            found.emplace_back(name.begin(), name.end());
        }
        return found;
    }
    static FileError save(const std::string &at, const std::string &content)
    {
        return saveFile(at, {reinterpret_cast<const std::uint8_t *>(content.data()), content.size()});
    }

    std::string dir;
};

TEST_F(FilesWin32Test, OnlyDiskFilesAreRead)
{
    const std::string content("EEPROM\0\xFF\r\n", 10);
    write("备份 kt20.txt", content);
    EXPECT_EQ(readAll(path("备份 kt20.txt")), std::make_pair(FileError::None, content)) << "a UTF-8 name";
    write("empty.dat", "");
    EXPECT_EQ(readAll(path("empty.dat")), std::make_pair(FileError::None, std::string()));

    const struct {
        std::string path;
        FileError error;
    } refused[] = {
        {path("missing.txt"), FileError::CannotOpen},
        {dir, FileError::NotRegular},
        {"NUL", FileError::NotRegular},
        {"nul.txt", FileError::NotRegular},
        {"CON", FileError::NotRegular},
        {"COM1", FileError::NotRegular},
        {path("COM1"), FileError::NotRegular},
        {path("lpt2.dat"), FileError::NotRegular},
        {"\\\\.\\COM1", FileError::NotRegular},
        {"\\\\.\\pipe\\posmaint", FileError::NotRegular},
        {"C:", FileError::NotRegular},
    };
    for (const auto &r : refused)
        EXPECT_EQ(readAll(r.path).first, r.error) << r.path;
}

TEST_F(FilesWin32Test, AReadThatEndsEarlyFails)
{
    write("short.bin", "abc");
    ReadableFile file(path("short.bin"));
    ASSERT_TRUE(file.ok());
    std::uint8_t into[8] = {};
    EXPECT_FALSE(file.read(into, sizeof into));
    EXPECT_EQ(file.error(), FileError::ReadFailed);
}

TEST_F(FilesWin32Test, SaveReplacesInOneStepAndLeavesNoTemporaryFile)
{
    const std::string target = path("打印机 COM1.txt");
    ASSERT_EQ(save(target, "first"), FileError::None);
    EXPECT_EQ(readAll(target).second, "first");
    ASSERT_EQ(save(target, std::string("second\0\r\n", 9)), FileError::None);
    EXPECT_EQ(readAll(target).second, std::string("second\0\r\n", 9));
    ASSERT_EQ(save(target, ""), FileError::None);
    EXPECT_EQ(readAll(target).second, "");
    EXPECT_EQ(names(), std::vector<std::string>{"打印机 COM1.txt"});

    // A relative name is saved in the current folder.
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(text::wideFromUtf8(dir).c_str()));
    EXPECT_EQ(save("relative.txt", "here"), FileError::None);
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(readAll(path("relative.txt")).second, "here");
}

TEST_F(FilesWin32Test, ASaveThroughASymbolicLinkWritesTheFileAndKeepsTheLink)
{
    const std::string file = write("目标.txt", "old");
    const std::wstring link = text::wideFromUtf8(path("link.txt"));
    if (!CreateSymbolicLinkW(link.c_str(), text::wideFromUtf8(file).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    }
    // Wine's CreateSymbolicLinkW says yes and makes nothing.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link was made";
    ASSERT_EQ(save(path("link.txt"), "new"), FileError::None);
    EXPECT_EQ(readAll(file).second, "new");
    EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link is still a link";
    EXPECT_EQ(readAll(path("link.txt")).second, "new");
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(FilesWin32Test, AFailedSaveLeavesTheTargetAsItWas)
{
    // A read-only file is not replaced.
    const std::string locked = write("locked.txt", "kept");
    ASSERT_TRUE(SetFileAttributesW(text::wideFromUtf8(locked).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(save(locked, "new"), FileError::WriteFailed);
    EXPECT_EQ(readAll(locked).second, "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"locked.txt"}) << "the temporary file is removed";

    // Devices and folders are never replaced by a file, and a folder that is
    // not there gets nothing.
    CreateDirectoryW(text::wideFromUtf8(path("folder")).c_str(), nullptr);
    const struct {
        std::string path;
        FileError error;
    } refused[] = {
        {path("folder"), FileError::NotRegular},           {"NUL", FileError::NotRegular},
        {path("CON.txt"), FileError::NotRegular},          {"\\\\.\\COM1", FileError::NotRegular},
        {path("missing\\x.txt"), FileError::CannotCreate},
    };
    for (const auto &r : refused)
        EXPECT_EQ(save(r.path, "data"), r.error) << r.path;
    EXPECT_EQ(names().size(), 2u);
}

} // namespace
} // namespace posmaint::files
