// Only regular files are read; saves never replace a device, a FIFO or a link.

#include "platform/files/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posmaint::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/posmaint-files-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return (dir / name).string(); }
    std::string write(const std::string &name, const std::string &content)
    {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    std::string read(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string fifo(const std::string &name)
    {
        EXPECT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
        return path(name);
    }
    std::string link(const std::string &name, const std::string &target)
    {
        fs::create_symlink(target, path(name));
        return path(name);
    }
    static FileError saved(const std::string &at, const std::string &content)
    {
        return saveFile(at, {reinterpret_cast<const std::uint8_t *>(content.data()), content.size()});
    }
    static bool isFifo(const std::string &at)
    {
        struct stat st {};
        return ::lstat(at.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

    fs::path dir;
};

TEST_F(FilesTest, OnlyRegularFilesAreReadAndNothingElseBlocks)
{
    write("page.dat", "abc");
    fifo("pipe.dat");
    fifo("held.dat");
    // A FIFO with a writer present: opening it would succeed at once and
    // reading it would then wait for data that never comes.
    const int writer = ::open(path("held.dat").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    link("font.zk", "/dev/zero");
    link("null.zk", "/dev/null");
    link("copy.dat", "page.dat");
    link("dangling.dat", "nowhere.dat");
    fs::create_directory(path("folder.dat"));

    const struct {
        std::string name;
        FileError error;
    } cases[] = {
        {"page.dat", FileError::None},         {"copy.dat", FileError::None},
        {"pipe.dat", FileError::NotRegular},   {"held.dat", FileError::NotRegular},
        {"font.zk", FileError::NotRegular},    {"null.zk", FileError::NotRegular},
        {"folder.dat", FileError::NotRegular}, {"dangling.dat", FileError::CannotOpen},
        {"missing.dat", FileError::CannotOpen},
    };
    for (const auto &c : cases) {
        ReadableFile file(path(c.name));
        EXPECT_EQ(file.error(), c.error) << c.name;
        if (file.ok()) {
            ASSERT_EQ(file.size(), 3) << c.name;
            Bytes bytes(3);
            EXPECT_TRUE(file.read(bytes.data(), bytes.size()));
            EXPECT_EQ(bytes, (Bytes{'a', 'b', 'c'}));
        }
    }
    ::close(writer);
}

TEST_F(FilesTest, AReadThatEndsEarlyFails)
{
    ReadableFile file(write("short.dat", "ab"));
    ASSERT_TRUE(file.ok());
    Bytes bytes(3);
    EXPECT_FALSE(file.read(bytes.data(), bytes.size()));
    EXPECT_EQ(file.error(), FileError::ReadFailed);
}

TEST_F(FilesTest, SaveWritesRegularFilesAndTheTargetsOfLinks)
{
    const std::string existing = write("old.dat", "old contents");
    ::chmod(existing.c_str(), 0640);
    EXPECT_EQ(saved(existing, "new"), FileError::None);
    EXPECT_EQ(read("old.dat"), "new");
    struct stat st {};
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "an existing file keeps its permissions";

    EXPECT_EQ(saved(path("fresh.dat"), "fresh"), FileError::None);
    EXPECT_EQ(read("fresh.dat"), "fresh");

    // A link keeps pointing where it did; the file it points to changes.
    write("real.dat", "before");
    link("link.dat", "real.dat");
    link("chain.dat", "link.dat");
    EXPECT_EQ(saved(path("chain.dat"), "after"), FileError::None);
    EXPECT_TRUE(fs::is_symlink(path("link.dat")));
    EXPECT_TRUE(fs::is_symlink(path("chain.dat")));
    EXPECT_EQ(read("real.dat"), "after");

    // A dangling link: the file it names is created, the link stays.
    link("later.dat", "target.dat");
    EXPECT_EQ(saved(path("later.dat"), "created"), FileError::None);
    EXPECT_TRUE(fs::is_symlink(path("later.dat")));
    EXPECT_EQ(read("target.dat"), "created");

    // No temporary file is left behind.
    int entries = 0;
    for (const auto &entry : fs::directory_iterator(dir))
        entries += entry.path().filename().string().starts_with('.') ? 100 : 1;
    EXPECT_EQ(entries, 7);
}

TEST_F(FilesTest, SaveNeverReplacesADeviceAFifoOrAFolder)
{
    fifo("pipe.dat");
    link("to-pipe.dat", "pipe.dat");
    link("to-null.dat", "/dev/null");
    fs::create_directory(path("folder.dat"));
    link("loop.dat", "loop.dat");
    const struct {
        std::string name;
        FileError error;
    } cases[] = {
        {"pipe.dat", FileError::NotRegular},
        {"to-pipe.dat", FileError::NotRegular},
        {"to-null.dat", FileError::NotRegular},
        {"folder.dat", FileError::NotRegular},
        {"loop.dat", FileError::CannotCreate},
        {"no-such-folder/page.dat", FileError::CannotCreate},
    };
    for (const auto &c : cases)
        EXPECT_EQ(saved(path(c.name), "data"), c.error) << c.name;
    EXPECT_TRUE(isFifo(path("pipe.dat")));
    EXPECT_TRUE(fs::is_symlink(path("to-pipe.dat")));
    EXPECT_TRUE(fs::is_symlink(path("to-null.dat")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_directory(path("folder.dat")));
}

} // namespace
} // namespace posmaint::files
