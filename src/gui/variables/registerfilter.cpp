/*
 * Shows part of the proxy's source tree as a flat list of check boxes and turns the boxes back
 * into a list of names to filter. SetProxyModel has to come first: it walks the tree, notes the
 * list row of each entry in m_Entries and unchecks what the proxy filters already. A click then
 * spreads down to the entries below it and, through _Recompute, up to the parents, while s_Guard
 * keeps these changes from being handled as further clicks. The proxy's filter is written in
 * accept alone, so Cancel leaves it as it was.
 */
#include "gui/variables/registerfilter.h"

#include "gui/framework/widgetutil.h"
#include "gui/variables/registerwindow.h"
#include "script/actionregistry.h"

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>

#include <functional>

namespace {
// Set while the dialog changes check states itself.
bool s_Guard = false;
// Entry kind of the last peripheral-root child examined; kept from one root and one dialog to the next.
int s_PrevRootChildKind = -1;

// Kinds from 2 up get a row in the list. 0 stands for an item without one, such as the CPU root,
// whose children are visited all the same.
int _EntryKind(const QModelIndex& index)
{
    switch (index.data(ROLE_REG_ITEM_KIND).toInt()) {
    case RIT_CPU_GROUP: return 2;
    case RIT_PERIPHERALS: return 3;
    case RIT_PERIPHERAL_GROUP: return 4;
    case RIT_PERIPHERAL: return 5;
    default: return 0;
    }
}
} // namespace

CRegisterFilterDialog::CRegisterFilterDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(QStringLiteral("RegisterFilterDialog"));
    resize(314, 364);
    setWindowTitle(QStringLiteral("Display Registers"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Select registers  to display:"), this), 0, 0);
    m_List = new QListWidget(this);
    m_List->setSelectionMode(QAbstractItemView::NoSelection);
    m_List->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_List->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_List->setWrapping(true);
    m_List->setResizeMode(QListView::Adjust);
    grid->addWidget(m_List, 1, 0, 1, 2);
    grid->addItem(new QSpacerItem(20, 6, QSizePolicy::Minimum, QSizePolicy::Fixed), 2, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    grid->addWidget(buttons, 3, 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ACTION_LinkWidgetActions(this);
    GUI_InitDialog(this);
    m_List->setGridSize(QSize(70, 15));
    connect(m_List, &QListWidget::itemChanged, this, &CRegisterFilterDialog::OnItemChanged);
}

void CRegisterFilterDialog::SetProxyModel(CRegisterProxyModel* proxy)
{
    m_Proxy = proxy;
    // Setting check states on listed items emits itemChanged, which OnItemChanged would take for
    // clicks while m_Entries is still half filled.
    s_Guard = true;
    int row = 0;
    m_List->clear();
    m_Entries.clear();
    _Visit(QModelIndex(), &row);
    // The grid fits the widest entry.
    int width = 0, height = 0;
    const QFontMetrics fm(m_List->font());
    for (int i = 0; i < m_List->count(); ++i) {
        const QRect r = fm.boundingRect(m_List->item(i)->text());
        if (r.width() > width) {
            width = r.width();
            height = r.height();
        }
    }
    // The height is that of the widest text, not of the tallest. A widest text of 90 by 14 pixels
    // gives cells of 146 by 18.
    m_List->setGridSize(QSize(width + 56, height + 4));
    s_Guard = false;
    // Runs with the guard down because _SetEntry raises it for each change. A null proxy has left
    // the list empty, and the call then returns at once.
    _ApplyFilteredNames(proxy ? proxy->GetFilteredItems() : QStringList());
}

// A separator takes up a list row but gets no place in m_Entries. Without flags it fails the
// checkable tests that the other methods make before they touch a check state.
void CRegisterFilterDialog::_AddSeparator(int* row)
{
    auto* item = new QListWidgetItem(m_List);
    item->setFlags(Qt::NoItemFlags);
    auto* line = new QFrame(m_List);
    line->setFrameShape(QFrame::HLine);
    m_List->setItemWidget(item, line);
    ++*row;
}

void CRegisterFilterDialog::_Visit(const QModelIndex& index, int* row)
{
    const QAbstractItemModel* model = m_Proxy ? m_Proxy->sourceModel() : nullptr;
    if (!model)
        return;
    const int kind = index.isValid() ? _EntryKind(index) : 0;
    if (kind == 4)
        _AddSeparator(row);
    if (kind >= 2) {
        auto* item = new QListWidgetItem(index.data(Qt::DecorationRole).value<QIcon>(),
                                         index.data(ROLE_REG_SHOWN_NAME).toString(), m_List);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Checked);
        // The row must equal the item's position in m_List, as later lookups go through
        // m_List->item(row). The keys are plain, not persistent, indexes: once the source model
        // changes its structure, SetProxyModel has to run again.
        m_Entries.insert(index, *row);
        ++*row;
    }
    // CPU groups and peripherals are the leaves of the list; the registers below them get no rows.
    if (kind == 2 || kind == 5)
        return;
    for (int i = 0; i < model->rowCount(index); ++i) {
        const QModelIndex child = model->index(i, 0, index);
        if (kind == 3) {
            const int childKind = _EntryKind(child);
            // Sets off loose peripherals from the folder before them: for the children folder,
            // peripheral, peripheral, one line is added, ahead of the first peripheral.
            if (s_PrevRootChildKind == 4 && childKind == 5)
                _AddSeparator(row);
            s_PrevRootChildKind = childKind;
        }
        _Visit(child, row);
    }
}

QModelIndex CRegisterFilterDialog::_IndexOfRow(int row) const
{
    for (auto it = m_Entries.cbegin(); it != m_Entries.cend(); ++it)
        if (it.value() == row)
            return it.key();
    // Separator rows end here. Callers must not pass this on unchecked, since _SetSubtree takes
    // the invalid index for the root of the whole tree.
    return QModelIndex();
}

void CRegisterFilterDialog::_SetEntry(const QModelIndex& index, Qt::CheckState state)
{
    const int row = m_Entries.value(index, -1);
    QListWidgetItem* item = row >= 0 ? m_List->item(row) : nullptr;
    if (item && (item->flags() & Qt::ItemIsUserCheckable)) {
        // Restored rather than cleared, so that a call made while the guard is already up does not
        // lower it for its caller.
        const bool guard = s_Guard;
        s_Guard = true;
        item->setCheckState(state);
        s_Guard = guard;
    }
}

void CRegisterFilterDialog::_SetSubtree(const QModelIndex& index, Qt::CheckState state)
{
    _SetEntry(index, state);
    const QAbstractItemModel* model = m_Proxy ? m_Proxy->sourceModel() : nullptr;
    if (model)
        for (int i = 0; i < model->rowCount(index); ++i)
            _SetSubtree(model->index(i, 0, index), state);
}

// Works from the leaves up: a leaf keeps its own state, a parent takes the common state of its
// listed children. Checked and unchecked children make it partially checked, and it stays so
// whatever follows, because a further child either differs again or is partial itself.
Qt::CheckState CRegisterFilterDialog::_Recompute(const QModelIndex& index)
{
    const QAbstractItemModel* model = m_Proxy ? m_Proxy->sourceModel() : nullptr;
    const int row = m_Entries.value(index, -1);
    QListWidgetItem* own = index.isValid() && row >= 0 ? m_List->item(row) : nullptr;
    Qt::CheckState state = own ? own->checkState() : Qt::Checked;
    bool first = true;
    for (int i = 0; model && i < model->rowCount(index); ++i) {
        const QModelIndex child = model->index(i, 0, index);
        if (!m_Entries.contains(child))
            continue;
        const Qt::CheckState childState = _Recompute(child);
        if (first)
            state = childState;
        else if (state != childState)
            state = Qt::PartiallyChecked;
        first = false;
    }
    _SetEntry(index, state);
    return state;
}

void CRegisterFilterDialog::_ApplyFilteredNames(const QStringList& names)
{
    if (m_List->count() == 0)
        return;
    // Names are compared with the shown text, so each row with that text is unchecked together
    // with its subtree. The empty texts of separators are passed over. Parents are brought in line
    // once, after the loop.
    for (int row = 0; row < m_List->count(); ++row)
        if (names.contains(m_List->item(row)->text()) && !m_List->item(row)->text().isEmpty())
            _SetSubtree(_IndexOfRow(row), Qt::Unchecked);
    _Recompute(QModelIndex());
}

void CRegisterFilterDialog::OnItemChanged(QListWidgetItem* item)
{
    if (s_Guard || !item || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    const QModelIndex index = _IndexOfRow(m_List->row(item));
    // Any state but unchecked counts as checked, so an entry never hands a partial state down to
    // its children.
    _SetSubtree(index, item->checkState() == Qt::Unchecked ? Qt::Unchecked : Qt::Checked);
    _Recompute(QModelIndex());
}

void CRegisterFilterDialog::OnActionSelectAllTriggered()
{
    // With the same state in each box no parent can be partial, so no _Recompute is needed; the
    // guard spares one pass over the tree per item.
    s_Guard = true;
    for (int i = 0; i < m_List->count(); ++i)
        if (m_List->item(i)->flags() & Qt::ItemIsUserCheckable)
            m_List->item(i)->setCheckState(Qt::Checked);
    s_Guard = false;
}

void CRegisterFilterDialog::OnActionUnselectAllTriggered()
{
    s_Guard = true;
    for (int i = 0; i < m_List->count(); ++i)
        if (m_List->item(i)->flags() & Qt::ItemIsUserCheckable)
            m_List->item(i)->setCheckState(Qt::Unchecked);
    s_Guard = false;
}

void CRegisterFilterDialog::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("&Select All"), this, &CRegisterFilterDialog::OnActionSelectAllTriggered);
    menu->addAction(QStringLiteral("&Unselect All"), this, &CRegisterFilterDialog::OnActionUnselectAllTriggered);
    // exec returns only after the menu has closed and the chosen slot has run, so the menu can be
    // deleted right after it.
    menu->exec(event->globalPos());
    delete menu;
}

void CRegisterFilterDialog::accept()
{
    if (m_Proxy) {
        // The highest unchecked entries: an unchecked root stands for all below it.
        QStringList names;
        const QAbstractItemModel* model = m_Proxy->sourceModel();
        std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& index) {
            const int row = m_Entries.value(index, -1);
            QListWidgetItem* item = index.isValid() && row >= 0 ? m_List->item(row) : nullptr;
            if (item && item->checkState() == Qt::Unchecked) {
                names.append(item->text());
                return;
            }
            // _Recompute leaves a parent checked only if its listed children are all checked, so
            // there is nothing to collect below. The walk goes on through partial entries and
            // items without a row: a folder with one of two peripherals unchecked adds just that
            // peripheral's name.
            if (item && item->checkState() == Qt::Checked)
                return;
            for (int i = 0; model && i < model->rowCount(index); ++i)
                collect(model->index(i, 0, index));
        };
        collect(QModelIndex());
        m_Proxy->SetFilteredItems(names);
    }
    QDialog::accept();
}
