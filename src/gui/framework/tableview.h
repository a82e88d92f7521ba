#pragma once
// CTableView: a table view whose cells are edited in place with little ceremony (the device selection
// dialog). The mouse cursor shows where typing is possible, and after a commit from a focused editor the
// editor opens again in the first row, so the user keeps typing there.
#include <QTableView>

class CTableView : public QTableView
{
    Q_OBJECT
public:
    explicit CTableView(QWidget* parent = nullptr);

    void SetEditOnPress(bool on) { m_EditOnPress = on; }
    bool GetEditOnPress() const { return m_EditOnPress; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    bool m_EditOnPress = false;
};
