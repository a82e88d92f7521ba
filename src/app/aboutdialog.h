#pragma once
// The about box: the maker's logo above a centred rich text with the product, its version, the date of the
// program file and a short description, adjusted at construction to the application font.
#include <QDialog>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTextBrowser;
class QVBoxLayout;

class CAboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);

    // The form's HTML rewritten for a font, a version text and a date text.
    static QString ComposeHtml(const QString& formHtml, const QFont& font, const QString& version, const QString& date);
    // The form's source HTML (before the rewrite).
    static QString GetFormHtml();

    QVBoxLayout* verticalLayout;
    QFrame* frame;
    QVBoxLayout* verticalLayout_2;
    QFrame* frame_2;
    QHBoxLayout* horizontalLayout;
    QSpacerItem* spacerLeft;
    QLabel* labelCORVANE;
    QSpacerItem* spacerRight;
    QTextBrowser* textBrowserInfo;
    QWidget* widget;
    QHBoxLayout* horizontalLayout_2;
    QSpacerItem* spacerButton;
    QPushButton* buttonClose;
};
