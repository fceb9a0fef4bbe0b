#pragma once

#include "pages/data/data_formats.h"
#include "pages/data/page_store.h"
#include "pages/page_context.h"
#include "platform/ui/dialog_window.h"

#include <QElapsedTimer>

#include <array>
#include <deque>
#include <utility>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QTimer;
class QPlainTextEdit;
class QProgressBar;

namespace posmaint {

// The file the last successful load read: its bytes followed by one zero
// byte. Shared, so that a download keeps the bytes it sends whatever is
// loaded meanwhile.
struct LoadedFile {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes; // length + 1 bytes, or none
    int length = 0;
};

// Tab 2: free data typed as text or hexadecimal on up to 20 pages, saved,
// loaded and sent; and files downloaded to the printer on a worker thread.
class DataPage : public ui::DialogWindow, public PageEvents {
    Q_OBJECT
public:
    DataPage(PageContext &context, QWidget *parent);

    // Editor
    void OnSend();
    void OnClear();
    void OnHexModeClicked();
    void OnSave();
    void OnPreviousPage();
    void OnNextPage();
    void ShowBytes(std::string_view bytes);

    // Files and download
    bool FileLoader(FileKind kind);
    void OnOpenFile(FileKind kind);
    void OnOpenData();
    void OnDownload();

    void onPortKindChosen(port::PortKind kind) override;
    void onPortChoiceChanged() override;
    void onPortOpened() override;
    void onPortClosed() override;
    void onModelChosen(int row) override;

    // Editor pages typed or changed and neither saved nor sent (empty pages
    // hold nothing to lose).
    bool hasUnsavedWork() const;
    // A download is under way.
    bool downloading() const { return m_downloading; }

    const PageStore &pageStore() const { return m_pages; }
    const LoadedFile &loadedFile() const { return m_loaded; }
    bool hexMode() const;

private:
    // The editor's text as bytes (code page 936), or nothing with a message
    // shown when a character has no such bytes.
    std::optional<std::string> editorBytes();
    // The bytes a send writes, or nothing after a message.
    std::optional<std::string> bytesToSend();
    // Hex breaks lines between bytes only.
    void matchWrapToMode();
    // Sets the editor's text; what was typed before counts as changed.
    void setEditorText(const QString &text);
    // Takes note of what was typed on the current page.
    void noteEdits();
    void markCurrentPageClean();
    void showMessage(std::string_view text);

    PageContext &m_context;
    QPlainTextEdit *const m_editor;
    QCheckBox *const m_hexBox;
    QProgressBar *const m_progress;
    PageStore m_pages;
    // Pages typed or changed since they were last loaded, saved or sent.
    std::array<bool, PageStore::kMaxPages> m_unsaved{};
    bool m_downloading = false;
    // Set by 取消下载; the running download stops between two bytes.
    std::shared_ptr<std::atomic<bool>> m_cancelDownload;
    QString m_downloadText; // the download button's own text
    void downloadEnded();
    // The bar's text and the status pane while a download runs.
    void showDownloadProgress();
    QTimer *m_downloadTicker = nullptr;
    QElapsedTimer m_downloadClock;
    qint64 m_lastProgressMs = 0; // when the count last grew
    std::size_t m_sent = 0;
    std::size_t m_downloadTotal = 0;
    // (ms, bytes sent) over the last seconds: the rate that estimates the
    // time left. A line's buffers take the first kilobytes at once, so the
    // rate since the start would promise far too little.
    std::deque<std::pair<qint64, std::size_t>> m_rateSamples;
    FileKind m_loadedKind = FileKind::Data;
    LoadedFile m_loaded;
    // Changes with every load, so a running download knows whether the
    // progress bar and the loaded file are still its own.
    int m_loadGeneration = 0;
};

} // namespace posmaint
