#pragma once
// A text edit that ignores Ctrl with the mouse wheel (no zoom, no scrolling) and keeps its background when
// disabled.
#include <QTextEdit>

class CTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit CTextEdit(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
