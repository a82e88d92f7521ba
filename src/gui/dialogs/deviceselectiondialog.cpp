/*
 * Runs the device picker: SelectDevice feeds the model with core families, cores and device
 * numbers, presets the widgets, runs the dialog and copies out the selection that accept() or
 * reject() left behind. The table shows a filtering proxy over the device model, and its row 0
 * holds the filter cells, whose editors come from the delegate. An edit travels from the editor's
 * signal through a short timer to the proxy's column filter. The chosen device is kept in the
 * model as a device number, not as a table row, so it outlives sorting and filtering. The choice
 * can also be written to and read from a small tagged text.
 */
#include "gui/dialogs/deviceselectiondialog.h"

#include "device/device.h"
#include "gui/dialogs/devicedatamodel.h"
#include "gui/framework/combobox.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/tableview.h"
#include "gui/framework/widgetutil.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The core families offered, in this order.
const QList<int> CORE_FAMILIES = {6, 1, 3, 14, 7, 9, 10, 11, 15, 8, 12, 19};

// The column whose filter editor received its data last; shared by every delegate.
int g_EditedColumn = -1;

// The context string is part of the lookup key: texts translated under another context name would
// not be found and would appear untranslated.
QString _Tr(const char* text) { return QCoreApplication::translate("DeviceSelectionDialog", text); }

} // namespace

// Creates the widgets and layouts only; models, delegate and signals are attached later by Init.
// Everything is parented below the dialog, so Qt deletes it together with the dialog.
void Ui_DeviceSelectionDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("DeviceSelectionDialog"));
    dialog->resize(854, 387);
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("plug-connect.png")));
    dialog->setWindowTitle(_Tr("Target Device Settings"));
    auto* grid = new QGridLayout(dialog);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(7);
    grid->setContentsMargins(7, 2, 7, 9);

    frameFilter = new QFrame(dialog);
    frameFilter->setObjectName(QStringLiteral("frameFilter"));
    frameFilter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(frameFilter);
    row->setSpacing(7);
    row->setContentsMargins(0, 5, 0, 0);
    labelSelectedDeviceText = new QLabel(_Tr("Selected Device:"), frameFilter);
    labelSelectedDeviceText->setObjectName(QStringLiteral("labelSelectedDeviceText"));
    labelSelectedDevice = new QLabel(frameFilter);
    labelSelectedDevice->setObjectName(QStringLiteral("labelSelectedDevice"));
    labelSelectedDevice->setAlignment(Qt::AlignCenter);
    labelSelectedDevice->setMargin(0);
    comboBoxEndian = new QComboBox(frameFilter);
    comboBoxEndian->setObjectName(QStringLiteral("comboBoxEndian"));
    // The entry order is a data format: accept() derives BigEndian from the index, and the Endian
    // tag of the settings text stores it, so 0 must stay little and 1 big.
    comboBoxEndian->addItems({_Tr("Little Endian"), _Tr("Big Endian")});
    comboBoxSelectedCore = new QComboBox(frameFilter);
    comboBoxSelectedCore->setObjectName(QStringLiteral("comboBoxSelectedCore"));
    comboBoxSelectedCore->addItem(_Tr("Core #0"));
    row->addWidget(labelSelectedDeviceText);
    row->addWidget(labelSelectedDevice);
    row->addStretch(1);
    row->addWidget(comboBoxEndian);
    row->addWidget(comboBoxSelectedCore);
    grid->addWidget(frameFilter, 0, 0, 1, 2);

    frameTable = new QFrame(dialog);
    frameTable->setObjectName(QStringLiteral("frameTable"));
    frameTable->setFrameShape(QFrame::NoFrame);
    frameTable->setFrameShadow(QFrame::Raised);
    auto* tableLayout = new QVBoxLayout(frameTable);
    tableLayout->setSpacing(0);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableView = new CTableView(frameTable);
    tableView->setObjectName(QStringLiteral("tableView"));
    tableView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView->setAutoFillBackground(true);
    tableView->setFrameShape(QFrame::Box);
    tableView->setTabKeyNavigation(false);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->verticalHeader()->setVisible(false);
    tableLayout->addWidget(tableView);
    grid->addWidget(frameTable, 1, 0, 1, 2);

    lineButtons = new QFrame(dialog);
    lineButtons->setObjectName(QStringLiteral("lineButtons"));
    lineButtons->setFrameShape(QFrame::HLine);
    lineButtons->setFrameShadow(QFrame::Sunken);
    grid->addWidget(lineButtons, 3, 0, 1, 2);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(buttonBox, 4, 0);
    // Keyboard focus goes from the buttons to the endianness box and then to the core box.
    QWidget::setTabOrder(buttonBox, comboBoxEndian);
    QWidget::setTabOrder(comboBoxEndian, comboBoxSelectedCore);
}

// ---------------------------------------------------------------- filter editors

CDeviceItemDelegate::CDeviceItemDelegate(QObject* parent)
    : QItemDelegate(parent)
{
    // Single shot, so one burst of edits leads to one UpdateFilter call.
    m_Timer.setSingleShot(true);
    m_Timer.setInterval(5);
    connect(&m_Timer, &QTimer::timeout, this, &CDeviceItemDelegate::UpdateFilter);
}

// Reaches the device model by way of the parent view and its proxy, so the delegate must be
// created with the view as its parent. If a link is missing, or the column has no choices, the
// list is empty, which createEditor takes as the request for a plain line edit.
QStringList CDeviceItemDelegate::GetFilterChoices(int column) const
{
    auto* view = qobject_cast<QAbstractItemView*>(parent());
    auto* proxy = view ? qobject_cast<QSortFilterProxyModel*>(view->model()) : nullptr;
    auto* model = proxy ? qobject_cast<CDeviceDataModel*>(proxy->sourceModel()) : nullptr;
    if (!model)
        return {};
    if (column == CDeviceDataModel::COL_MANUFACTURER)
        return model->GetManufacturers();
    if (column == CDeviceDataModel::COL_CORE)
        return model->GetCoreNames();
    return {};
}

QWidget* CDeviceItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    const QStringList choices = GetFilterChoices(index.column());
    if (choices.isEmpty()) {
        QWidget* editor = QItemDelegate::createEditor(parent, option, index);
        // The default editor depends on the type of the cell's value; only a line edit can report
        // its text here.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            connect(line, &QLineEdit::textChanged, this, &CDeviceItemDelegate::OnFilterTextChanged);
        return editor;
    }
    auto* combo = new CComboBox(parent);
    combo->setEditable(true);
    combo->setAutoFillBackground(true);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    combo->setCursor(Qt::ArrowCursor);
    // The match-all wildcard comes first, so a restricted column can be opened up again from the
    // list.
    combo->addItem(QStringLiteral("*"));
    combo->addItems(choices);
    // Picking an entry can raise both signals, while typing raises the edit signal alone. Both are
    // needed to see each kind of change, and the timer merges the double report.
    connect(combo, &QComboBox::currentIndexChanged, this, &CDeviceItemDelegate::OnFilterTextChanged);
    connect(combo, &QComboBox::editTextChanged, this, &CDeviceItemDelegate::OnFilterTextChanged);
    return combo;
}

void CDeviceItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // Must be set before the editor is filled: filling it can emit a change signal, and the timer
    // that this starts makes UpdateFilter filter whichever column is recorded here.
    g_EditedColumn = index.column();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const QString text = index.data().toString();
        // A filter typed by hand, such as A*, is usually not among the entries. It then goes
        // straight into the edit field, so that reopening the editor does not lose it.
        const int item = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (item >= 0)
            combo->setCurrentIndex(item);
        else if (combo->lineEdit())
            combo->lineEdit()->setText(text);
        return;
    }
    QItemDelegate::setEditorData(editor, index);
}

void CDeviceItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const
{
    // The fixed size pins the combo box to its cell. OnFilterTextChanged calls adjustSize() on it,
    // which would otherwise resize it to its size hint while the user types.
    if (qobject_cast<QComboBox*>(editor)) {
        editor->move(option.rect.topLeft());
        editor->setFixedSize(option.rect.size());
    } else {
        editor->setGeometry(option.rect);
    }
}

// Finds the editor through sender(), so it has to be reached by a signal. Called directly, it
// would leave the pending text as it was and merely start the timer.
void CDeviceItemDelegate::OnFilterTextChanged()
{
    auto* view = qobject_cast<QAbstractItemView*>(parent());
    if (!view || !view->model())
        return;
    if (auto* combo = qobject_cast<QComboBox*>(sender())) {
        m_PendingText = combo->currentText();
        combo->adjustSize();
    } else if (auto* line = qobject_cast<QLineEdit*>(sender())) {
        m_PendingText = line->text();
    }
    m_Timer.start();
}

void CDeviceItemDelegate::UpdateFilter()
{
    auto* view = qobject_cast<QAbstractItemView*>(parent());
    auto* proxy = view ? qobject_cast<CDeviceDataProxyModel*>(view->model()) : nullptr;
    if (g_EditedColumn == -1 || !proxy)
        return;
    // Move to the filter row before rows disappear. If the current row were a device that the
    // filter drops, the selection model would move on to a neighbour and OnTableSelectionChanged
    // would take that as the new choice; row 0 is ignored there.
    view->setCurrentIndex(proxy->index(0, g_EditedColumn));
    proxy->SetFilter(g_EditedColumn, m_PendingText);
}

// ---------------------------------------------------------------- dialog

CDeviceSelectionDialog::CDeviceSelectionDialog(QWidget* parent)
    : QDialog(parent)
{
    Init();
}

void CDeviceSelectionDialog::Init()
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    m_Proxy = new CDeviceDataProxyModel(this);
    m_Model = new CDeviceDataModel(this);
    m_Proxy->setSourceModel(m_Model);
    CTableView* table = Ui.tableView;
    // Setting the model gives the table a new selection model, so this has to come before
    // ConnectSignals, which connects to that object.
    table->setModel(m_Proxy);
    table->setSortingEnabled(false);
    // Section -1 means that no column is marked as sorted. Sorting itself stays off until
    // showEvent has measured the columns.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The table does not take ownership of a delegate, so the parent argument both frees it and
    // lets it find its view. The delegate is bound to view row 0, which relies on the proxy
    // keeping the filter row first.
    table->setItemDelegateForRow(0, new CDeviceItemDelegate(table));
    table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    Ui.labelSelectedDevice->clear();
    ApplyFont(font());
    ConnectSignals();
    m_Model->Reload();
}

void CDeviceSelectionDialog::ConnectSignals()
{
    connect(Ui.buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &CDeviceSelectionDialog::OnButtonAcceptClicked);
    connect(Ui.buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &CDeviceSelectionDialog::OnButtonRejectClicked);
    connect(Ui.tableView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CDeviceSelectionDialog::OnTableSelectionChanged);
    connect(m_Proxy, &QAbstractItemModel::layoutChanged, this, &CDeviceSelectionDialog::OnDataModelLayoutChanged);
    // Mouse events on table cells arrive at the viewport, not at the table, and a label has no
    // click signal, so both are watched through eventFilter.
    Ui.tableView->viewport()->installEventFilter(this);
    Ui.tableView->installEventFilter(this);
    Ui.labelSelectedDevice->installEventFilter(this);
}

// Row and header heights follow the font: a font height of 16 gives rows of 20 and a header of 24
// pixels.
void CDeviceSelectionDialog::ApplyFont(const QFont& font)
{
    setFont(font);
    const int h = QFontMetrics(font).height();
    Ui.tableView->verticalHeader()->setDefaultSectionSize(h + 4);
    Ui.tableView->horizontalHeader()->setFixedHeight(h + 8);
    if (m_Model)
        m_Model->ClearColumnWidths();
}

bool CDeviceSelectionDialog::SelectDevice(const QString& settingsText, bool bigEndian, const QString& deviceName,
                                          DEVICE_SELECTION& selection, QWidget* parent)
{
    CDevice* device = CDevice::Instance();
    if (device->GetSupportedCores().isEmpty())
        device->UpdateSupportedCoresList();
    QList<int> cores;
    for (U32 core : device->GetSupportedCores())
        cores.append(int(core));
    QList<int> devices;
    // Devices are identified by their index in the library, so a count of 3 yields the list 0, 1,
    // 2.
    const int count = CDeviceDataModel::GetLibraryDeviceCount();
    devices.reserve(count);
    for (int i = 0; i < count; ++i)
        devices.append(i);

    // The smart pointer deletes the dialog on return, although it also has a parent; a destroyed
    // child removes itself from its parent, so it is not deleted twice.
    auto dialog = std::make_unique<CDeviceSelectionDialog>(parent ? parent : GUI_GetMainWindow());
    dialog->m_Model->SetFamilyList(CORE_FAMILIES);
    dialog->m_Model->SetCoreList(cores);
    dialog->m_Model->SetDeviceList(devices);
    // A settings text takes precedence: bigEndian counts only when the text is empty.
    if (!settingsText.isEmpty())
        dialog->SetSettingsText(settingsText);
    else if (bigEndian)
        dialog->Ui.comboBoxEndian->setCurrentIndex(1);
    // Comes after the settings text, so the device set here replaces the one named there. A name
    // that is not found leaves the earlier choice in place.
    if (!deviceName.isEmpty())
        dialog->SelectDeviceByName(deviceName);
    else
        dialog->SetCurrentDevice(0);
    GUI_ExecDialog(dialog.get());
    // The caller's selection is overwritten in either case; after a cancel it holds the defaults.
    // The settings text is built from the widgets, so it must be fetched while the dialog still
    // exists.
    selection = dialog->GetSelection();
    if (selection.Accepted && !settingsText.isEmpty())
        selection.SettingsText = dialog->GetSettingsText();
    return selection.Accepted;
}

// Fits the dialog to its columns each time it is shown, then restores the current row and opens
// the device filter for typing.
void CDeviceSelectionDialog::showEvent(QShowEvent* event)
{
    CTableView* table = Ui.tableView;
    // The last column stretches to fill the table, so the header length includes spare width.
    // Narrowing the dialog first keeps that spare width out of the measurement below.
    resize(0, height());
    table->resizeColumnsToContents();
    table->resizeRowToContents(0);
    table->setSortingEnabled(true);
    // Lets pending layout work finish before the header length is read. User input stays queued,
    // so no click or key is handled halfway through.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    resize(table->horizontalHeader()->length() + 36, height());
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    CenterOnParent();
    // Enabling sorting can reorder the rows, so the row is looked up again from the device number.
    SetCurrentDevice(m_Model->GetCurrentDevice());
    const QModelIndex current = m_Proxy->mapFromSource(m_Model->IndexOfDevice(m_Model->GetCurrentDevice()));
    if (current.isValid())
        table->setCurrentIndex(current.siblingAtColumn(CDeviceDataModel::COL_DEVICE));
    ScrollToDevice(0);
    // One pixel beyond the first column is the device name column: with a first column of 120
    // pixels the point is (121, 1). The row test skips editing when the table is scrolled so that
    // another row lies there.
    const QModelIndex filter = table->indexAt(QPoint(table->columnWidth(0) + 1, 1));
    if (filter.isValid() && filter.row() == 0)
        table->edit(filter);
    QDialog::showEvent(event);
}

// Centres on the parent's geometry, which is in screen coordinates for a top-level window. A
// parent at x 100 with width 1000 puts a dialog of width 800 at 100 + 500 - 400 = 200. Without a
// parent the position is left alone.
void CDeviceSelectionDialog::CenterOnParent()
{
    if (QWidget* parent = parentWidget()) {
        const QRect g = parent->geometry();
        move(g.x() + g.width() / 2 - width() / 2, g.y() + g.height() / 2 - height() / 2);
    }
}

void CDeviceSelectionDialog::SetCurrentDevice(int device)
{
    m_Model->SetCurrentDevice(device);
    Ui.labelSelectedDevice->setText(device >= 0 ? CDeviceDataModel::GetDeviceName(device) : QString());
    // If the filter hides the device, the mapped index is invalid and no row is current, yet the
    // model keeps the device. Otherwise this triggers OnTableSelectionChanged, which stores the
    // same device again and does not call back here.
    Ui.tableView->setCurrentIndex(m_Proxy->mapFromSource(m_Model->IndexOfDevice(device)));
}

void CDeviceSelectionDialog::OnTableSelectionChanged(const QModelIndex& current, const QModelIndex&)
{
    // Skips both the filter row (0) and an invalid index (-1), so neither editing a filter nor
    // losing the current row changes the chosen device.
    if (current.row() <= 0)
        return;
    const QModelIndex source = m_Proxy->mapToSource(current);
    if (!source.isValid())
        return;
    // The model's indexes carry the device number as internal id. A proxy index has an id of its
    // own, hence the mapping to the source first.
    const int device = int(qintptr(source.internalId()));
    m_Model->SetCurrentDevice(device);
    Ui.labelSelectedDevice->setText(CDeviceDataModel::GetDeviceName(device));
}

// Does nothing when the filter hides the device, as there is no proxy row to scroll to.
void CDeviceSelectionDialog::ScrollToDevice(int device)
{
    const QModelIndex index = m_Proxy->mapFromSource(m_Model->IndexOfDevice(device));
    if (index.isValid())
        Ui.tableView->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// Gives -1 as long as the model has no device chosen, but 0 when there is no model.
int CDeviceSelectionDialog::GetCurrentDevice() const { return m_Model ? m_Model->GetCurrentDevice() : 0; }

QString CDeviceSelectionDialog::GetDeviceName(int device) const
{
    return m_Model ? CDeviceDataModel::GetDeviceName(device) : QString();
}

// An unknown name keeps the present choice, whereas SetSettingsText passes the failed lookup on
// and clears it.
void CDeviceSelectionDialog::SelectDeviceByName(const QString& name)
{
    const int device = CDeviceDataModel::FindDevice(name);
    if (device >= 0)
        SetCurrentDevice(device);
}

void CDeviceSelectionDialog::OnLabelSelectedDeviceClicked() { ScrollToDevice(GetCurrentDevice()); }

void CDeviceSelectionDialog::OnButtonAcceptClicked() { accept(); }

void CDeviceSelectionDialog::OnButtonRejectClicked() { reject(); }

void CDeviceSelectionDialog::OnTableDoubleClicked(QPoint, int) { accept(); }

void CDeviceSelectionDialog::OnDataModelLayoutChanged() {}

bool CDeviceSelectionDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A double click accepts the model's current device rather than looking up the row under the
    // mouse; its first press has already made a clicked device row current. Returning false lets
    // the watched widget handle the event as well.
    if (watched == Ui.labelSelectedDevice && event->type() == QEvent::MouseButtonPress)
        OnLabelSelectedDeviceClicked();
    else if (watched == Ui.tableView->viewport() && event->type() == QEvent::MouseButtonDblClick)
        accept();
    return false;
}

// Fills the selection before the base call, because that call ends the dialog and SelectDevice
// then reads the selection.
void CDeviceSelectionDialog::accept()
{
    const int device = GetCurrentDevice();
    m_Selection.Accepted = true;
    m_Selection.BigEndian = Ui.comboBoxEndian->currentIndex() != 0;
    m_Selection.CoreIndex = Ui.comboBoxSelectedCore->currentIndex();
    m_Selection.DeviceIndex = device;
    m_Selection.CoreId = int(CDeviceDataModel::GetCoreId(device));
    m_Selection.DeviceName = CDeviceDataModel::GetDeviceName(device);
    QDialog::accept();
}

// Escape and the window's close button also end up here through QDialog, so each of these ways out
// resets the selection to its defaults, with Accepted false.
void CDeviceSelectionDialog::reject()
{
    m_Selection = DEVICE_SELECTION();
    QDialog::reject();
}

// Appends one line. A non-empty value is written between an opening and a closing tag, and the
// flag is ignored; with an empty value the flag decides which of the two tags stands alone. Lines
// are joined by a newline, with none after the last.
void CDeviceSelectionDialog::AddTag(QString& text, const QString& tag, const QString& value, bool opening)
{
    QString line;
    if (!value.isEmpty())
        line = QLatin1Char('<') + tag + QLatin1Char('>') + value + QStringLiteral("</") + tag + QLatin1Char('>');
    else if (opening)
        line = QLatin1Char('<') + tag + QLatin1Char('>');
    else
        line = QStringLiteral("</") + tag + QLatin1Char('>');
    text = text.isEmpty() ? line : text + QLatin1Char('\n') + line;
}

QString CDeviceSelectionDialog::GetSettingsText() const
{
    QString text;
    AddTag(text, QStringLiteral("TargetDevice"), QString(), true);
    AddTag(text, QStringLiteral("CoreIndex"), QString::number(Ui.comboBoxSelectedCore->currentIndex()), true);
    AddTag(text, QStringLiteral("Endian"), QString::number(Ui.comboBoxEndian->currentIndex()), true);
    // The quotes keep the value from being empty, so even a device without a name gets a complete
    // tag pair. SetSettingsText strips them again.
    AddTag(text, QStringLiteral("DeviceName"),
           QLatin1Char('"') + CDeviceDataModel::GetDeviceName(GetCurrentDevice()) + QLatin1Char('"'), true);
    AddTag(text, QStringLiteral("TargetDevice"), QString(), false);
    return text;
}

// Returns the text between the first opening and the first closing tag, case-sensitively. For
// Endian the opening tag has 8 characters: found at 10, with the closing tag at 19, it yields 19 -
// 10 - 8 = 1 character. A missing tag, or a closing tag ahead of the opening one, gives an empty
// string.
QString CDeviceSelectionDialog::GetTagText(const QString& text, const QString& tag)
{
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    const int start = int(text.indexOf(open));
    const int end = int(text.indexOf(close));
    if (start < 0 || end < start + open.size())
        return QString();
    return text.mid(start + open.size(), end - start - open.size());
}

void CDeviceSelectionDialog::SetSettingsText(const QString& text)
{
    QString name = GetTagText(text, QStringLiteral("DeviceName")).trimmed();
    name.remove(QLatin1Char('"'));
    name.remove(QLatin1Char('\''));
    // Base 0 also accepts hexadecimal with a 0x prefix. A missing tag or an unreadable number
    // becomes 0 and so selects the first entry.
    const U32 core = GetTagText(text, QStringLiteral("CoreIndex")).trimmed().toUInt(nullptr, 0);
    const U32 endian = GetTagText(text, QStringLiteral("Endian")).trimmed().toUInt(nullptr, 0);
    const int device = CDeviceDataModel::FindDevice(name);
    // An index beyond the list selects no entry: with the single core entry from setupUi, 0 picks
    // it and 1 becomes -1.
    Ui.comboBoxSelectedCore->setCurrentIndex(core < U32(Ui.comboBoxSelectedCore->count()) ? int(core) : -1);
    Ui.comboBoxEndian->setCurrentIndex(endian < U32(Ui.comboBoxEndian->count()) ? int(endian) : -1);
    // A negative lookup result is passed on deliberately unfiltered, which empties the device
    // label.
    SetCurrentDevice(device);
}
