#pragma once
// CTableHeader: the column header of the tree views and virtual-scroll tables. It keeps the column layout a
// user made (visible columns and their order, widths, sort column and order) from one run to the next as one
// line of text in the project's user file, e.g.
//   TableHeader="Locals", SortCol="Name", SortOrder="ASCENDING", VisibleCols=["Name";"Value"], ColWidths=[180;95]
// remembers which columns existed when that line was made (settings "AppData/<state name>/ColNames"), so
// that columns added later are shown, and announces every change of a section's visibility.
// GUI thread only.
#include <QHeaderView>
#include <QString>

class CTableHeader : public QHeaderView
{
    Q_OBJECT
public:
    static constexpr int MAX_SAVED_COLUMNS = 32;

    struct RESTORED_STATE
    {
        int NameHash = 0;
        int SortColumn = 0;
        int SortOrder = 0;
        int VisibleCount = 0;
        int VisibleColumns[MAX_SAVED_COLUMNS] = {};
        int ColumnWidths[MAX_SAVED_COLUMNS] = {};
    };

    explicit CTableHeader(QWidget* parent = nullptr);

    void SetSectionVisible(int section, bool hidden);
    QString GetStateText();
    bool RestoreState(const QString& text);
    bool IsStateValid() const;
    void ApplyState();
    QString GetStateName() const;
    QString GetSectionName(int section) const;
    int FindSection(const QString& name) const;

    void SetTrackVisibleColumns(bool on) { m_TrackVisibleColumns = on; }
    void SetOwnName(bool on) { m_OwnName = on; }
    const RESTORED_STATE& GetRestoredState() const { return m_Restored; }

    static int VisibleToLogical(QHeaderView* header, int position);
    static int LogicalToVisible(QHeaderView* header, int section);

signals:
    void SectionVisibilityChanged(int section, bool visible);

private:
    RESTORED_STATE m_Restored;
    bool m_TrackVisibleColumns = true;
    bool m_OwnName = false;
};
