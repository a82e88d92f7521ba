#pragma once
// The probe's control panel: the web page that the probe library serves while a probe is open, loaded when
// the window is shown or the target connects and reloaded when the probe's state changes. Without
// QtWebEngine the window shows the page's address and a button that opens it in the desktop's browser.
#include "gui/framework/window.h"

class QLabel;
class QPushButton;
class QUrl;

class CVantleWebControlWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CVantleWebControlWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    QString GetName() const override;
    QString GetDisplayName() override { return GetName(); }
    bool IsEmpty() override;
    void OnVisibilityChanged(bool visible) override;
    void ConnectSignals() override {}

    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceConfigParamChanged(int id, int value) override;
    void OnDeviceWPStateChanged() override;
    void OnDeviceBPStateChanged() override;
    void OnDeviceTPStateChanged() override;
    void OnDeviceWriteAccess(bool reg) override;

    // The address loaded last (empty while none) and how often the page was loaded and reloaded.
    QString GetLoadedUrl() const { return m_LoadedUrl; }
    int GetLoadCount() const { return m_LoadCount; }
    int GetReloadCount() const { return m_ReloadCount; }
    QPushButton* GetOpenButton() const { return m_OpenButton; }
    static bool HasWebView();

    QAction* actionConsoleHelp;

private slots:
    void OnOpenButtonClicked();

private:
    void _LoadPage();
    void _ReloadPage();
    void _ShowUrl(const QUrl& url);

    QWidget* m_WebView = nullptr;
    QLabel* m_UrlLabel = nullptr;
    QPushButton* m_OpenButton = nullptr;
    QString m_LoadedUrl;
    int m_LoadCount = 0;
    int m_ReloadCount = 0;
};
