// The probe control panel window.
#include "gui/console/webcontrolwindow.h"

#include "device/device.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/icons.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#ifdef TAVRIN_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

// Builds one of two bodies, picked at compile time: a web view, or a label with a button. Both end
// up in m_WebView, so the layout and naming code after the #endif is the same for either.
CVantleWebControlWindow::CVantleWebControlWindow(QWidget* parent, Qt::WindowFlags flags)
    : CWindow(parent, QStringLiteral("VantleWebControlWindow"), flags)
{
    setObjectName(QStringLiteral("VantleWebControlWindow"));
    actionConsoleHelp = new QAction(GUI_GetIcon(QStringLiteral("quill-help.png")), QStringLiteral("&Commands"), this);
    actionConsoleHelp->setObjectName(QStringLiteral("actionConsoleHelp"));
    actionConsoleHelp->setToolTip(QStringLiteral("Show Command Help"));
    actionConsoleHelp->setStatusTip(QStringLiteral("Display Command List"));
    actionConsoleHelp->setShortcut(QKeySequence(QStringLiteral("Alt+C, Alt+\u00DF")));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
#ifdef TAVRIN_HAVE_WEBENGINE
    auto* view = new QWebEngineView(central);
    view->setUrl(QUrl(QStringLiteral("about:blank")));
    m_WebView = view;
#else
    // Here m_WebView is a plain QWidget. The casts to QWebEngineView further down are valid only
    // because they sit under the same macro as the branch above.
    m_WebView = new QWidget(central);
    auto* inner = new QVBoxLayout(m_WebView);
    m_UrlLabel = new QLabel(m_WebView);
    m_UrlLabel->setObjectName(QStringLiteral("labelUrl"));
    m_UrlLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_UrlLabel->setWordWrap(true);
    m_OpenButton = new QPushButton(QStringLiteral("Open in Browser"), m_WebView);
    m_OpenButton->setObjectName(QStringLiteral("buttonOpenUrl"));
    inner->addWidget(m_UrlLabel);
    inner->addWidget(m_OpenButton, 0, Qt::AlignLeft);
    inner->addStretch(1);
    connect(m_OpenButton, &QPushButton::clicked, this, &CVantleWebControlWindow::OnOpenButtonClicked);
    // Puts the label and button into their state without an address, so the button is disabled
    // until _LoadPage finds one.
    _ShowUrl(QUrl());
#endif
    m_WebView->setObjectName(QStringLiteral("webView"));
    m_WebView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_WebView);
    setCentralWidget(central);
    setWindowTitle(QStringLiteral("Vantle Control Panel"));
    resize(504, 161);
    ACTION_LinkWidgetActions(this);
    setContextMenuPolicy(Qt::CustomContextMenu);
    Clear();
    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, true);
}

// The name follows the dock while the window has one and falls back to a fixed title otherwise, so
// it may change when the window is docked; do not store it as a lasting key.
QString CVantleWebControlWindow::GetName() const
{
    return GetDock() ? GetDock()->objectName() : QStringLiteral("Vantle Control Panel");
}

// Tells what the program was built with, not whether a page has been loaded.
bool CVantleWebControlWindow::HasWebView()
{
#ifdef TAVRIN_HAVE_WEBENGINE
    return true;
#else
    return false;
#endif
}

// Emptiness depends on the target connection alone; a page loaded earlier does not count.
bool CVantleWebControlWindow::IsEmpty() { return !IsTargetConnected(); }

void CVantleWebControlWindow::_ShowUrl(const QUrl& url)
{
    // The label and the button are created together, so this one check covers both. They stay null
    // in a build with the web view.
    if (!m_UrlLabel)
        return;
    m_UrlLabel->setText(url.isEmpty() ? QStringLiteral("The probe serves no control panel.")
                                      : QStringLiteral("The probe's control panel: %1").arg(url.toString()));
    m_OpenButton->setEnabled(!url.isEmpty());
}

void CVantleWebControlWindow::_LoadPage()
{
    // A hidden or disabled window loads nothing. That is why OnVisibilityChanged can call this for
    // hiding as well as showing, and why a connect in the background waits for the next show.
    if (!IsVisible() || !IsEnabled())
        return;
    const QUrl url(CDevice::Instance()->GetWebserverURL());
    // Kept for OnOpenButtonClicked, which opens this stored address and does not ask the device
    // again.
    m_LoadedUrl = url.toString();
    ++m_LoadCount;
#ifdef TAVRIN_HAVE_WEBENGINE
    static_cast<QWebEngineView*>(m_WebView)->load(url);
#else
    _ShowUrl(url);
#endif
    emit ContentChanged();
}

// Unlike _LoadPage, this leaves m_LoadedUrl and m_LoadCount alone and emits no ContentChanged; the
// web view simply fetches its current page again.
void CVantleWebControlWindow::_ReloadPage()
{
    if (!IsVisible() || !IsEnabled())
        return;
    ++m_ReloadCount;
#ifdef TAVRIN_HAVE_WEBENGINE
    static_cast<QWebEngineView*>(m_WebView)->reload();
#else
    _ShowUrl(QUrl(CDevice::Instance()->GetWebserverURL()));
#endif
}

void CVantleWebControlWindow::OnOpenButtonClicked()
{
    if (!m_LoadedUrl.isEmpty())
        QDesktopServices::openUrl(QUrl(m_LoadedUrl));
}

void CVantleWebControlWindow::OnVisibilityChanged(bool visible)
{
    // The base class handles the change first, so _LoadPage checks the visibility after that work
    // is done.
    CWindow::OnVisibilityChanged(visible);
    _LoadPage();
}

void CVantleWebControlWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    CWindow::OnDeviceConnectDone(mode);
    _LoadPage();
}

// The five notifications below ignore their arguments, since the page is reloaded whole whatever
// changed. A burst of them causes one reload each while the window is visible and enabled.
void CVantleWebControlWindow::OnDeviceConfigParamChanged(int, int) { _ReloadPage(); }
void CVantleWebControlWindow::OnDeviceWPStateChanged() { _ReloadPage(); }
void CVantleWebControlWindow::OnDeviceBPStateChanged() { _ReloadPage(); }
void CVantleWebControlWindow::OnDeviceTPStateChanged() { _ReloadPage(); }
void CVantleWebControlWindow::OnDeviceWriteAccess(bool) { _ReloadPage(); }
