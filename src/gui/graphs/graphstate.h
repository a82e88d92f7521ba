#pragma once
// The view settings both graph windows keep in their state line of the user file, after the base window
// keys, and the data graph's graphed-expression lines. GUI thread only.
#include <QList>
#include <QString>
#include <QStringList>

class CGraphWidget;
class QAction;
class QTabWidget;

enum
{
    STATE_KEY_VISIBLE_TAB = 14,
    STATE_KEY_SAMPLING_FREQ = 15,
    STATE_KEY_CLEAR_EVENT = 16,
    STATE_KEY_LEGEND_SHOWN = 17,
    STATE_KEY_TOOLBAR_SHOWN = 18,
    STATE_KEY_UNIFORM_SAMPLE_SPACING = 19,
    STATE_KEY_SHOW_AVERAGE = 20,
    STATE_KEY_PIN_CURSOR = 21,
    STATE_KEY_TIME_PER_DIV = 22,
};

// What a graph window's keys read and set. A missing action reads as off and ignores its key.
struct GRAPH_STATE_TARGETS
{
    CGraphWidget* graph = nullptr;
    QAction* showToolbar = nullptr;
    QAction* showLegend = nullptr;
    QAction* uniformSpacing = nullptr;
    QTabWidget* tabs = nullptr;
};

// The id of one of the keys above (exact name), -1 for any other name.
int GRAPHSTATE_GetKeyId(const QString& name);
QString GRAPHSTATE_GetKeyName(int id);
// "RESUME" (0 and anything unknown), "RESET" (1), "NEVER" (2), and back; an unknown text is 0.
QString GRAPHSTATE_GetClearEventText(int index);
int GRAPHSTATE_ParseClearEvent(const QString& text);
// The value text of keys 14 to 19, 21 and 22; a null string for any other key.
QString GRAPHSTATE_GetValueText(const GRAPH_STATE_TARGETS& t, int id);
// Applies keys 14 to 19, 21 and 22 (a toggled action is triggered so that its window reacts); false for
// any other key.
bool GRAPHSTATE_SetValue(const GRAPH_STATE_TARGETS& t, int id, const QString& value);

// One graphed expression of the data graph as the user file keeps it.
struct GRAPHED_EXPR
{
    int displayFormat = 0;
    QString expression;
    QString memZone;
};

QString GRAPHSTATE_WriteGraphedExpr(const GRAPHED_EXPR& e);
// The records of the user file's lines that start with "GraphedExpression=". Quoted values are read
// whole, so an expression holding "," or "=" comes back as it was saved.
QList<GRAPHED_EXPR> GRAPHSTATE_ReadGraphedExprs(const QStringList& lines);

// The default file of a sample table's export: dir (the home directory when empty) + "/" + base + yymmdd
// + ".csv"; the bare file name when the directory cannot take the file.
QString GRAPH_GetDefaultExportPath(const QString& dir, const QString& base);
