// The data editor with large data: loading a .dat (shown as hexadecimal)
// and switching it to text mode and back, each timed until the editor has
// painted (the window repaints nothing before that) and with the peak memory
// it took, for a 1 MiB and an editor-limit-sized file of random bytes.
// Beside each: the same bytes through the text widget as the editor used it
// before large data was shown in lines (one unbroken line of hexadecimal).
//
// Every case runs in a process of its own, so that its peak memory is its
// own. Usage: posmaint_editor_bench [MiB ...] (default: 1 and the limit).

#include "app/main_window.h"
#include "link/hex_codec.h"
#include "pages/data/data_formats.h"
#include "pages/data/data_page.h"
#include "pages/windows.h"
#include "platform/text/editor_text.h"
#include "platform/ui/dialogs.h"
#include "testing/recording_dialogs.h"
#include "platform/ui/text_editor.h"
#include "res/layouts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace posmaint;

struct Figures {
    double loadMs = 0, toTextMs = 0, toHexMs = 0;
    double peakMb = 0;
};

// No zero bytes: the same data in every mode. Without CR and LF the text
// view is one paragraph, the hardest case for the layout.
std::string randomBytes(std::size_t size, bool lineBreaks)
{
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char &b : bytes) {
        do
            b = char(random() % 255 + 1);
        while (!lineBreaks && (b == '\r' || b == '\n'));
    }
    return bytes;
}

double peakMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Forces layout and painting of everything visible, as the next repaint would.
template <class Step> double timed(QWidget &window, Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    (void)window.grab();
    return double(timer.nsecsElapsed()) / 1e6;
}

Figures runPage(const std::string &bytes)
{
    ui::RecordingDialogService dialogs;
    MainWindow window(dialogs, link::systemPortOpener());
    window.show();
    window.showPage(2);
    auto &page = *static_cast<DataPage *>(theDataPage);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.dat"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        std::exit(2);
    file.close();
    (void)window.grab();
    const double before = peakMb();

    Figures f;
    dialogs.fileAnswers << path;
    f.loadMs = timed(window, [&] { page.OnOpenData(); });
    auto *hexBox = page.control<QAbstractButton>(res::id::HexMode);
    f.toTextMs = timed(window, [&] { hexBox->click(); });
    f.toHexMs = timed(window, [&] { hexBox->click(); });
    if (!dialogs.messages.isEmpty() || !page.hexMode()) {
        std::fprintf(stderr, "unexpected: %s\n", qPrintable(dialogs.messages.join(u' ')));
        std::exit(2);
    }
    f.peakMb = peakMb() - before;
    return f;
}

// The editor as it was: hexadecimal in one unbroken line.
Figures runUnbroken(const std::string &bytes)
{
    ui::RecordingDialogService dialogs;
    MainWindow window(dialogs, link::systemPortOpener());
    window.show();
    window.showPage(2);
    auto *editor = static_cast<DataPage *>(theDataPage)->control<ui::TextEditor>(res::id::Editor);
    (void)window.grab();
    const double before = peakMb();

    Figures f;
    f.loadMs = timed(window, [&] { editor->setPlainText(QString::fromLatin1(link::BytesToHexText(bytes))); });
    f.toTextMs = timed(window, [&] {
        const text::EditorBytes shown = text::editorTextToBytes(editor->toPlainText());
        editor->setPlainText(text::bytesToEditorText(link::HexTextToBytes(shown.bytes).bytes));
    });
    f.toHexMs = timed(window, [&] {
        const text::EditorBytes shown = text::editorTextToBytes(editor->toPlainText());
        editor->setPlainText(QString::fromLatin1(link::BytesToHexText(shown.bytes)));
    });
    f.peakMb = peakMb() - before;
    return f;
}

// Runs one case in a child process and hands its figures back through a pipe.
bool runCase(bool lines, std::size_t size, bool lineBreaks, Figures &out)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        int argc = 1;
        char name[] = "posmaint_editor_bench";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        const std::string bytes = randomBytes(size, lineBreaks);
        const Figures f = lines ? runPage(bytes) : runUnbroken(bytes);
        const bool sent = ::write(fds[1], &f, sizeof f) == ssize_t(sizeof f);
        std::_Exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    const bool got = child > 0 && ::read(fds[0], &out, sizeof out) == ssize_t(sizeof out);
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::size_t(std::atof(argv[i]) * 1048576.0));
    if (sizes.empty())
        sizes = {std::size_t(1) << 20, kMaxEditorBytes};

    std::printf("%-44s %8s %11s %10s %8s\n", "data editor, random bytes", "load ms", "to text ms", "to hex ms",
                "peak MB");
    for (const bool lineBreaks : {true, false}) {
        for (const std::size_t size : sizes) {
            for (const bool lines : {true, false}) {
                Figures f;
                char label[96];
                std::snprintf(label, sizeof label, "%.2f MiB%s, %s", double(size) / 1048576.0,
                              lineBreaks ? "" : " without CR/LF", lines ? "hex in lines" : "hex one line (before)");
                if (!runCase(lines, size, lineBreaks, f)) {
                    std::printf("%-44s failed (crashed or refused)\n", label);
                    continue;
                }
                std::printf("%-44s %8.0f %11.0f %10.0f %8.0f\n", label, f.loadMs, f.toTextMs, f.toHexMs, f.peakMb);
            }
        }
    }
    return 0;
}
