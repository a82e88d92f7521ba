#pragma once
// The target device selection: the probe library's devices in a filterable table (the filter row takes
// wildcards per column), the chosen device's name, and the endianness and core choices. SelectDevice runs
// the dialog and hands back the choice and its TargetDevice settings block.
#include "gui/framework/timer.h"

#include <QDialog>
#include <QItemDelegate>
#include <QString>

class CDeviceDataModel;
class CDeviceDataProxyModel;
class CTableView;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QLabel;

struct DEVICE_SELECTION
{
    bool Accepted = false;
    bool BigEndian = false;
    int CoreIndex = -1;
    int CoreId = -1;
    int DeviceIndex = -1;
    QString DeviceName;
    // The TargetDevice block of the choice (accepted with a given settings text only).
    QString SettingsText;
};

struct Ui_DeviceSelectionDialog
{
    QFrame* frameFilter = nullptr;
    QLabel* labelSelectedDeviceText = nullptr;
    QLabel* labelSelectedDevice = nullptr;
    QComboBox* comboBoxEndian = nullptr;
    QComboBox* comboBoxSelectedCore = nullptr;
    QFrame* frameTable = nullptr;
    CTableView* tableView = nullptr;
    QFrame* lineButtons = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

// The editors of the filter row: a line edit, or a combo box of the column's choices. Keystrokes are
// gathered for 5 ms so that a burst filters once.
class CDeviceItemDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit CDeviceItemDelegate(QObject* parent);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    QStringList GetFilterChoices(int column) const;

public slots:
    void OnFilterTextChanged();
    void UpdateFilter();

private:
    QString m_PendingText = QStringLiteral("*");
    CTimer m_Timer;
};

class CDeviceSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CDeviceSelectionDialog(QWidget* parent = nullptr);

    // Runs the dialog. With a settings text, it is applied first and, when accepted, replaced in the
    // selection by the new TargetDevice block. A non-empty name chooses that device; else device 0.
    static bool SelectDevice(const QString& settingsText, bool bigEndian, const QString& deviceName,
                             DEVICE_SELECTION& selection, QWidget* parent = nullptr);

    QString GetSettingsText() const;
    void SetSettingsText(const QString& text);
    void SetCurrentDevice(int device);
    void SelectDeviceByName(const QString& name);
    void ScrollToDevice(int device);
    int GetCurrentDevice() const;
    QString GetDeviceName(int device) const;
    DEVICE_SELECTION GetSelection() const { return m_Selection; }
    void ApplyFont(const QFont& font);
    void CenterOnParent();
    static QString GetTagText(const QString& text, const QString& tag);
    static void AddTag(QString& text, const QString& tag, const QString& value, bool opening);

    CDeviceDataModel* Model() const { return m_Model; }
    CDeviceDataProxyModel* Proxy() const { return m_Proxy; }

    Ui_DeviceSelectionDialog Ui;

public slots:
    void OnButtonAcceptClicked();
    void OnButtonRejectClicked();
    void OnTableDoubleClicked(QPoint pos, int button);
    void OnTableSelectionChanged(const QModelIndex& current, const QModelIndex& previous);
    void OnLabelSelectedDeviceClicked();
    void OnDataModelLayoutChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void accept() override;
    void reject() override;

private:
    void Init();
    void ConnectSignals();

    CDeviceDataProxyModel* m_Proxy = nullptr;
    CDeviceDataModel* m_Model = nullptr;
    DEVICE_SELECTION m_Selection;
};
