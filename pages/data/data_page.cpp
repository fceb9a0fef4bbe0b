/*
 * A dialog page for editing printer data and downloading files to the printer. Text is kept in
 * numbered pages, and the editor shows one of them in either hex or text mode. Each page has a
 * flag in m_unsaved, and noteEdits must fold the editor's modified flag into it before the
 * editor's text is replaced. A file is loaded into m_loaded, and a download sends it from a worker
 * over a leased port. The worker reports progress back to the page only while m_loadGeneration
 * still matches the value it started with. On success the download drops the loaded bytes, so the
 * same file cannot be sent twice.
 */
#include "pages/data/data_page.h"

#include "link/download.h"
#include "link/hex_codec.h"
#include "link/printer_model.h"
#include "link/quick_commands.h"
#include "link/texts.h"
#include "platform/files/files.h"
#include "platform/text/editor_text.h"
#include "platform/ui/text_editor.h"
#include "res/layouts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QProgressBar>

#include <chrono>

namespace posmaint {

namespace id = res::id;

namespace {

// The length is passed explicitly, so the view needs no terminator and embedded zero bytes are
// kept.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The bar's text is renewed this often; a printer that took nothing for
// this long is said to take nothing.
constexpr int kProgressTextInterval = 400;
// After 1.5 s with no change in the sent count, the bar shows the stalled text instead of the time
// left.
constexpr qint64 kStallShownAfterMs = 1500;
// The time left is worked out from a rate measured over roughly the last two seconds of samples.
constexpr qint64 kRateWindowMs = 2000;

// Data and EEPROM images are shown in the editor, so they must fit it.
bool shownInEditor(FileKind kind) { return kind == FileKind::Data || kind == FileKind::Eeprom; }

} // namespace

// Hex mode starts on, and Download stays disabled until a file of a kind other than data is
// loaded. The ticker only runs while a download is in progress.
DataPage::DataPage(PageContext &context, QWidget *parent)
    : ui::DialogWindow(res::dataLayout(), parent),
      m_context(context),
      m_editor(control<ui::TextEditor>(id::Editor)),
      m_hexBox(control<QCheckBox>(id::HexMode)),
      m_progress(control<QProgressBar>(id::Progress))
{
    setChecked(id::HexMode, true);
    matchWrapToMode();
    setControlText(id::PageLabel, m_pages.label());
    enableControl(id::Download, false);
    m_downloadTicker = new QTimer(this);
    m_downloadTicker->setInterval(kProgressTextInterval);
    connect(m_downloadTicker, &QTimer::timeout, this, [this] { showDownloadProgress(); });
    // The editor holds at most the hex view of 4 MiB; an insert that would go beyond that is
    // refused with a message.
    control<ui::TextEditor>(id::Editor)->setMaxLength(qsizetype(kMaxEditorCharacters));
    connect(control<ui::TextEditor>(id::Editor), &ui::TextEditor::insertRefused, this,
            [this] { showMessage(texts::kPasteTooLarge); });

    // A generic lambda, so each handler can be its own lambda type when it is connected to the
    // button's clicked signal.
    auto onClick = [this](int controlId, auto handler) {
        connect(control<QAbstractButton>(controlId), &QAbstractButton::clicked, this, handler);
    };
    onClick(id::SendData, [this] { OnSend(); });
    onClick(id::ClearData, [this] { OnClear(); });
    onClick(id::HexMode, [this] { OnHexModeClicked(); });
    onClick(id::SaveData, [this] { OnSave(); });
    onClick(id::PreviousPage, [this] { OnPreviousPage(); });
    onClick(id::NextPage, [this] { OnNextPage(); });
    onClick(id::OpenData, [this] { OnOpenData(); });
    onClick(id::OpenBootLoader, [this] { OnOpenFile(FileKind::BootLoader); });
    onClick(id::OpenEep, [this] { OnOpenFile(FileKind::Eeprom); });
    onClick(id::OpenMonitor, [this] { OnOpenFile(FileKind::Monitor); });
    onClick(id::OpenFont, [this] { OnOpenFile(FileKind::Font); });
    onClick(id::Download, [this] { OnDownload(); });
}

void DataPage::onPortKindChosen(port::PortKind) { enableControl(id::Download, false); }

void DataPage::onPortChoiceChanged() { setControlText(id::FilePath, QString()); }

// The editor's pages, their mode and the loaded file are the technician's
// work, not the port's: they stay when the port goes.
void DataPage::onPortClosed() { enableControl(id::Download, false); }

// Download comes back only while loaded bytes remain, the kind is not data, and the path field is
// filled. A successful download, a port choice change or a model choice each prevents this.
void DataPage::onPortOpened()
{
    if (m_loaded.bytes && m_loadedKind != FileKind::Data && !controlText(id::FilePath).isEmpty())
        enableControl(id::Download, true);
}

// Pages are numbered from 1, and m_unsaved is indexed by page minus one. The current page is
// judged by the live editor rather than the page store. A changed page that is empty does not
// count as unsaved work.
bool DataPage::hasUnsavedWork() const
{
    for (int page = 1; page <= m_pages.count(); ++page) {
        const bool current = page == m_pages.current();
        const bool changed = m_unsaved[std::size_t(page - 1)] || (current && m_editor->document()->isModified());
        const bool empty = current ? m_editor->document()->isEmpty() : m_pages.text(page).isEmpty();
        if (changed && !empty)
            return true;
    }
    return false;
}

// After this runs, the editor's modified flag means edits made since the last note. OnSend relies
// on this to detect edits made while a send is in progress.
void DataPage::noteEdits()
{
    if (m_editor->document()->isModified()) {
        m_unsaved[std::size_t(m_pages.current() - 1)] = true;
        m_editor->document()->setModified(false);
    }
}

void DataPage::markCurrentPageClean()
{
    m_unsaved[std::size_t(m_pages.current() - 1)] = false;
    m_editor->document()->setModified(false);
}

// A model that printerModelAt does not return leaves the boot loader and monitor buttons as they
// were.
void DataPage::onModelChosen(int row)
{
    enableControl(id::Download, false);
    setControlText(id::FilePath, QString());
    const link::PrinterModelFacts *model = link::printerModelAt(row);
    if (!model)
        return;
    enableControl(id::OpenBootLoader, model->takes(link::DownloadFile::BootLoader));
    enableControl(id::OpenMonitor, model->takes(link::DownloadFile::Monitor));
}

bool DataPage::hexMode() const { return m_hexBox->isChecked(); }

void DataPage::showMessage(std::string_view text) { m_context.dialogs.showMessage(this, text); }

void DataPage::matchWrapToMode()
{
    // Hex breaks only at the blanks between bytes; text anywhere, which
    // keeps long unbroken runs quick to lay out.
    const QTextOption::WrapMode wrap = hexMode() ? QTextOption::WordWrap : QTextOption::WrapAnywhere;
    // The wrap mode is set only when it differs, so the text is not laid out again for nothing.
    if (m_editor->wordWrapMode() != wrap)
        m_editor->setWordWrapMode(wrap);
}

void DataPage::setEditorText(const QString &text)
{
    // Edits to the page being replaced are recorded before its text leaves the editor.
    noteEdits();
    if (m_editor->wordWrapMode() != (hexMode() ? QTextOption::WordWrap : QTextOption::WrapAnywhere)) {
        m_editor->setPlainText(QString()); // the old text is not laid out again for the new wrap
        matchWrapToMode();
    }
    m_editor->setPlainText(text);
    // Text put in by the program does not count as an edit.
    m_editor->document()->setModified(false);
}

std::optional<std::string> DataPage::editorBytes()
{
    // The editor's text is converted to bytes. The first character the conversion rejects is named
    // in the message.
    const text::EditorBytes converted = text::editorTextToBytes(m_editor->toPlainText());
    if (!converted.ok) {
        const QString character = QString::fromUcs4(&converted.badCharacter, 1);
        m_context.dialogs.showMessage(this, ui::uiText(texts::kNotInGbk).arg(character));
        return std::nullopt;
    }
    return converted.bytes;
}

// --- Editor ------------------------------------------------------------------

std::optional<std::string> DataPage::bytesToSend()
{
    // In hex mode the editor's bytes are hex text, which is parsed first. In both modes zero
    // markers are then expanded into real zero bytes.
    std::optional<std::string> bytes = editorBytes();
    if (!bytes)
        return std::nullopt;
    if (hexMode()) {
        link::HexConversion converted = link::HexTextToBytes(*bytes);
        if (!converted.ok) {
            // Only a failure at a known position gets the format message.
            if (converted.badAt != std::string_view::npos)
                showMessage(texts::kFormatError);
            return std::nullopt;
        }
        bytes = std::move(converted.bytes);
    }
    return link::ExpandZeroMarkers(*bytes);
}

void DataPage::OnSend()
{
    if (m_editor->toPlainText().isEmpty()) {
        showMessage(texts::kSendEmpty);
        return;
    }
    std::optional<std::string> bytes = bytesToSend();
    if (!bytes)
        return;
    // The page counts as sent once every byte went out, unless it was
    // changed or left meanwhile.
    noteEdits();
    QPointer<DataPage> page(this);
    // The page number and a guarded pointer are captured, so the later step can check that the
    // window still exists and the same page is shown.
    const int pageNumber = m_pages.current();
    m_context.commands.run(this, [page, pageNumber, bytes = std::move(*bytes)](CommandContext &run) {
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
        const port::IoResult written = link::sendCommand(run.port(), {data, bytes.size()});
        // A short write counts as a communication error, just like a failed one.
        if (!written.ok() || written.count != bytes.size()) {
            run.messages().show(texts::kCommError);
            return;
        }
        run.then([page, pageNumber, sent = written.count] {
            if (!page)
                return;
            page->m_context.host.flashPortStatus(ui::uiText(texts::kDataSent).arg(sent));
            // The page is marked clean only if it is still shown and was not edited after
            // noteEdits ran above.
            if (page->m_pages.current() == pageNumber && !page->m_editor->document()->isModified())
                page->markCurrentPageClean();
        });
    });
}

void DataPage::OnClear() { setEditorText(QString()); }

// The click has already toggled the box, so hexMode() gives the new mode and undo puts the old one
// back.
void DataPage::OnHexModeClicked()
{
    if (m_editor->toPlainText().isEmpty()) {
        // With nothing to convert, only the wrap mode follows the new mode.
        matchWrapToMode();
        return;
    }
    const bool nowHex = hexMode();
    // Whatever is refused, the editor keeps its text and the box its mode.
    auto undo = [this, nowHex] { setChecked(id::HexMode, !nowHex); };
    const std::optional<std::string> bytes = editorBytes();
    if (!bytes) {
        undo();
        return;
    }
    auto tooLarge = [&](std::string_view textForm) {
        // The limit is measured in bytes after zero markers are expanded, so it matches what would
        // be sent.
        if (link::ExpandZeroMarkers(textForm).size() <= kMaxEditorBytes)
            return false;
        showMessage(texts::kSwitchTooLarge);
        undo();
        return true;
    };
    if (nowHex) {
        // Going to hex: the editor's bytes, markers included, become upper-case hex text.
        if (!tooLarge(*bytes))
            setEditorText(qs(editorHexText(*bytes, HexView::Editor)));
        return;
    }
    // Going to text: the hex is parsed, checked against the limit, and then turned into editor
    // text.
    const link::HexConversion converted = link::HexTextToBytes(*bytes);
    if (!converted.ok) {
        if (converted.badAt != std::string_view::npos)
            showMessage(texts::kFormatError);
        undo();
        return;
    }
    if (!tooLarge(converted.bytes))
        setEditorText(text::bytesToEditorText(converted.bytes));
}

void DataPage::OnSave()
{
    if (m_editor->toPlainText().isEmpty()) {
        showMessage(texts::kSaveEmpty);
        return;
    }
    // What a send would write: zero bytes as zero bytes in either mode.
    std::optional<std::string> content = editorBytes();
    if (!content)
        return;
    // In hex mode the lenient save parser is used, so text a send would reject can still be saved.
    content = hexMode() ? parseHexForSave(*content) : link::ExpandZeroMarkers(*content);

    ui::FileDialogRequest request;
    request.initialName = QStringLiteral(".dat");
    request.filters = {{ui::uiText(texts::kDataFilesFilter), QStringLiteral("*.dat")}};
    request.confirmOverwrite = true;
    request.defaultSuffix = QStringLiteral("dat");
    request.directory = m_context.host.folderFor(int(FileKind::Data));
    std::optional<QString> path = m_context.dialogs.saveFile(this, request);
    if (!path)
        return;
    // A name typed without an ending gets ".dat", so that 打开数据 takes
    // the file again.
    if (!QFileInfo(*path).fileName().contains(u'.'))
        *path += QStringLiteral(".dat");
    const auto *data = reinterpret_cast<const std::uint8_t *>(content->data());
    // Only a successful save marks the page clean and remembers the folder. Every other error that
    // the switch does not list gets the create-file message.
    switch (files::saveFile(path->toStdString(), {data, content->size()})) {
    case files::FileError::None:
        markCurrentPageClean();
        m_context.host.rememberFolder(int(FileKind::Data), QFileInfo(*path).absolutePath());
        return;
    case files::FileError::NotRegular:
        showMessage(texts::kNotARegularFile);
        return;
    case files::FileError::WriteFailed:
        showMessage(texts::kWriteFileError);
        return;
    default:
        showMessage(texts::kCreateFileError);
        return;
    }
}

void DataPage::OnPreviousPage()
{
    noteEdits();
    // The editor's current text is handed to the store as the store moves. At the first page the
    // editor and the label stay as they were.
    switch (m_pages.previous(m_editor->toPlainText())) {
    case PageStore::Move::AtFirst:
        showMessage(texts::kFirstPage);
        return;
    default:
        setEditorText(m_pages.currentText());
        setControlText(id::PageLabel, m_pages.label());
    }
}

void DataPage::OnNextPage()
{
    noteEdits();
    switch (m_pages.next(m_editor->toPlainText())) {
    case PageStore::Move::AtLast:
        showMessage(texts::kLastPage);
        return;
    // Moving past the last stored page adds a page, and the editor starts empty on it.
    case PageStore::Move::Added:
        setEditorText(QString());
        break;
    default:
        setEditorText(m_pages.currentText());
    }
    setControlText(id::PageLabel, m_pages.label());
}

void DataPage::ShowBytes(std::string_view bytes)
{
    // In text mode, zero bytes become markers before conversion, which the editor text would not
    // otherwise keep.
    if (hexMode())
        setEditorText(qs(editorHexText(bytes, HexView::Editor)));
    else
        setEditorText(text::bytesToEditorText(link::insertZeroMarkers(bytes)));
}

// --- Files -------------------------------------------------------------------

bool DataPage::FileLoader(FileKind kind)
{
    // The checks run in order: open, name ending, the 32-bit limit, then the editor limit for data
    // and EEPROM. Because the size is at most 0x7FFFFFFF once past the third check, the int
    // conversions below do not overflow.
    const FileKindInfo &info = fileKindInfo(kind);
    ui::FileDialogRequest request;
    request.filters = {{ui::uiText(texts::kAllFilesFilter), QStringLiteral("*.*")},
                       {qs(info.filterLabel), qs(info.pattern)}};
    request.directory = m_context.host.folderFor(int(kind));
    const std::optional<QString> path = m_context.dialogs.openFile(this, request);
    if (!path)
        return false;
    // Only a regular file: a FIFO would hold the window until someone writes
    // to it, and a device reads as nothing or as endless bytes.
    files::ReadableFile file(path->toStdString());
    if (!file.ok()) {
        showMessage(texts::kOpenFileError);
        return false;
    }
    if (!nameFitsKind(*path, kind)) {
        showMessage(texts::kWrongFileKind);
        return false;
    }
    const long long size = file.size();
    if (size > kMaxFileSize) {
        showMessage(texts::kFileTooLarge);
        return false;
    }
    if (shownInEditor(kind) && std::size_t(size) > kMaxEditorBytes) {
        showMessage(texts::kLoadTooLarge);
        return false;
    }
    // Read before anything changes: a failed or short read leaves the loaded
    // file and every field as they were.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(size) + 1, 0);
    if (!file.read(bytes->data(), std::size_t(size))) {
        showMessage(texts::kOpenFileError);
        return false;
    }
    m_context.host.showFileSize(qs(fileSizeText(size)));
    m_loaded = {std::move(bytes), int(size)};
    m_loadedKind = kind;
    m_context.host.rememberFolder(int(kind), QFileInfo(*path).absolutePath());
    // A download still running sees a new generation, so it stops updating the bar and no longer
    // drops these bytes.
    ++m_loadGeneration;
    // Boot loader and monitor are both .jk: the kind goes with the path.
    setControlText(id::FilePath, kind == FileKind::Data ? *path
                                                        : *path + ui::uiText(texts::kFileKindNames[int(kind)]));
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    // A data file never enables Download, and OnOpenData disables it before loading.
    if (kind != FileKind::Data) {
        enableControl(id::Download, true);
        // Qt draws a range of 0 to 0 as a busy animation: an empty file
        // gets an empty bar instead.
        m_progress->setRange(0, std::max(1, m_loaded.length));
    }
    return true;
}

void DataPage::OnOpenFile(FileKind kind)
{
    if (FileLoader(kind) && kind == FileKind::Eeprom) {
        // An EEPROM image is shown as lower-case hex whatever the editor's mode.
        setEditorText(
            qs(editorHexText({reinterpret_cast<const char *>(m_loaded.bytes->data()), std::size_t(m_loaded.length)},
                             HexView::EepromImage)));
        markCurrentPageClean(); // it shows a file
    }
}

void DataPage::OnOpenData()
{
    // Download is disabled first, so a data file does not leave an earlier file's download
    // enabled.
    enableControl(id::Download, false);
    if (FileLoader(FileKind::Data)) {
        const auto &bytes = *m_loaded.bytes;
        ShowBytes({reinterpret_cast<const char *>(bytes.data()), std::size_t(m_loaded.length)});
        markCurrentPageClean(); // it shows a file
    }
}

// m_loaded.bytes is still present after a failed or cancelled download, or after a newer file was
// loaded. In those cases the bar only hides its text.
void DataPage::downloadEnded()
{
    m_downloading = false;
    setControlText(id::Download, m_downloadText);
    m_downloadTicker->stop();
    m_context.host.endProgress();
    if (m_loaded.bytes) {
        m_progress->setTextVisible(false);
        return;
    }
    // Sent: the file was let go, and the bar says what went.
    m_progress->setFormat(ui::uiText(texts::kDownloadSent).arg(double(m_downloadTotal) / 1024.0, 0, 'f', 1));
    enableControl(id::Download, false);
}

void DataPage::showDownloadProgress()
{
    const qint64 now = m_downloadClock.elapsed();
    // Example: 512 of 2048 bytes gives 25; an empty file shows 100.
    const int percent = m_downloadTotal == 0 ? 100 : int(m_sent * 100 / m_downloadTotal);
    QString text;
    if (now - m_lastProgressMs >= kStallShownAfterMs && m_sent < m_downloadTotal) {
        text = ui::uiText(texts::kDownloadStalled).arg(percent).arg((now - m_lastProgressMs) / 1000);
    } else {
        // Time left at the rate of the last few seconds.
        m_rateSamples.emplace_back(now, m_sent);
        // Old samples are dropped while more than two remain and the second one is at least 2 s
        // old. The front sample therefore stays about two seconds back.
        while (m_rateSamples.size() > 2 && now - m_rateSamples[1].first >= kRateWindowMs)
            m_rateSamples.pop_front();
        const auto &[since, sentThen] = m_rateSamples.front();
        const double rate = now > since && m_sent > sentThen ? double(m_sent - sentThen) / double(now - since)
                                                             : 0.0; // bytes per ms
        // Example: 10240 bytes left at 5 bytes per ms is 2048 ms, which is 2 s and shows as 0:02.
        const qint64 leftSeconds = rate > 0 ? qint64(double(m_downloadTotal - m_sent) / rate / 1000.0) : 0;
        const QString left = rate > 0 ? QStringLiteral("%1:%2").arg(leftSeconds / 60).arg(leftSeconds % 60, 2, 10, QLatin1Char('0'))
                                      : QStringLiteral("--:--");
        text = ui::uiText(texts::kDownloadProgress)
                   .arg(percent)
                   .arg(double(m_sent) / 1024.0, 0, 'f', 1)
                   .arg(double(m_downloadTotal) / 1024.0, 0, 'f', 0)
                   .arg(left);
    }
    m_progress->setFormat(text);
    m_context.host.showProgress(ui::uiText(texts::kDownloadingStatus).arg(percent));
}

void DataPage::OnDownload()
{
    // While a download runs the button is 取消下载.
    if (m_downloading) {
        // The worker's cancelled callback reads this flag while the download runs.
        m_cancelDownload->store(true);
        return;
    }
    // The port is leased for the worker before anything else. The loaded-bytes check comes after
    // it, so a busy port is reported first.
    link::PortSession::Lease lease = m_context.session.leaseForWorker();
    if (!lease) {
        // A status refresh ends within a moment: the download waits for it.
        if (m_context.commands.retryAfterBackground([page = QPointer<DataPage>(this)] {
                if (page)
                    page->OnDownload();
            }))
            return;
        showMessage(texts::kPortBusy);
        return;
    }
    if (!m_loaded.bytes) {
        // The last download succeeded and gave up its bytes.
        showMessage(texts::kAlreadyDownloaded);
        return;
    }
    std::shared_ptr<port::Port> port = m_context.session.handle();
    const link::PrinterModelFacts *model = link::printerModelAt(m_context.host.PrinterModel());
    const bool modeCommand = model && model->downloadModeFirst;
    QPointer<DataPage> page(this);
    ui::DialogService *dialogs = &m_context.dialogs;
    const int generation = m_loadGeneration;
    // The worker holds its own reference to the bytes, so loading another file or resetting
    // m_loaded does not free them mid-download.
    auto bytes = m_loaded.bytes;
    const int length = m_loaded.length;
    m_downloading = true;
    m_sent = 0;
    m_downloadTotal = std::size_t(length);
    // The stall time is measured from the start until the first byte is counted.
    m_lastProgressMs = 0;
    m_rateSamples.clear();
    m_downloadClock.start();
    m_progress->setTextVisible(true);
    showDownloadProgress();
    m_downloadTicker->start();
    m_cancelDownload = std::make_shared<std::atomic<bool>>(false);
    m_downloadText = controlText(id::Download);
    setControlText(id::Download, ui::uiText(texts::kCancelDownload));
    m_context.workers.start([page, dialogs, generation, bytes, length, port, modeCommand, cancel = m_cancelDownload,
                             lease = std::move(lease)](ui::WorkerContext &worker) mutable {
        // However it ends, the button is 下载文件 again afterwards.
        struct Ended {
            ui::WorkerContext &worker;
            QPointer<DataPage> page;
            // Runs as the worker lambda returns by any path, including the early return when the
            // window is closing.
            ~Ended()
            {
                worker.post([page = page] {
                    if (page)
                        page->downloadEnded();
                });
            }
        } ended{worker, page};
        // The progress bar and the loaded file are this download's only
        // while nothing else has been loaded since it started.
        auto ours = [page, generation] { return page && page->m_loadGeneration == generation; };
        auto show = [&](std::string_view text) {
            worker.invoke([dialogs, page, text] {
                if (page)
                    dialogs->showMessage(page, text);
            });
        };
        link::DownloadOptions options;
        options.modeCommandFirst = modeCommand;
        // A download stops either when the window is closing or when the cancel button is pressed.
        options.cancelled = [&worker, cancel] { return worker.cancelled() || cancel->load(); };
        options.onProgress = [&worker, page, ours](std::size_t sent) {
            worker.post([page, ours, sent] {
                if (!ours())
                    return;
                page->m_progress->setValue(int(sent));
                // The stall clock restarts only when the count actually grows.
                if (sent != page->m_sent)
                    page->m_lastProgressMs = page->m_downloadClock.elapsed();
                page->m_sent = sent;
            });
        };
        const link::DownloadResult result = link::downloadFile(port, {bytes->data(), std::size_t(length)}, options);
        using Status = link::DownloadResult::Status;
        if (worker.cancelled())
            return; // the window is closing
        // The port is released before any message is shown.
        lease.reset();
        switch (result.status) {
        case Status::Done:
            break;
        case Status::Cancelled: // 取消下载: no closing line feed went out
            show(texts::kDownloadCancelled);
            return;
        case Status::ModeCommandFailed:
            show(texts::kCommError);
            return;
        case Status::LineFeedFailed:
            show(texts::kDownloadEndFailed);
            return;
        default: // a file byte not taken, or the port closed under the download
            show(texts::kDownloadDataFailed);
            return;
        }
        show(texts::kDownloadDone);
        // The bytes are dropped only if no other file was loaded since, so downloadEnded then
        // shows the sent size and disables Download.
        worker.invoke([page, ours] {
            if (!ours())
                return;
            page->m_loaded.bytes.reset();
        });
    });
}

} // namespace posmaint
