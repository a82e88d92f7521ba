// The about box.
#include "app/aboutdialog.h"

#include "app/appenv.h"
#include "gui/framework/fonts.h"
#include "gui/framework/palette.h"
#include "gui/framework/widgetutil.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Only the width of this text matters: it sizes the logo and the dialog.
const char* const BANNER = "Tavrin - source-level debugging for MCUs.";

// The text goes in as markup, unescaped, so callers can pass tags such as a line break. It is
// substituted last, so a percent sign with a digit in it is not taken for a placeholder.
// ComposeHtml depends on the exact form of the size and weight written here.
QString _Paragraph(const QString& text, int pt, bool bold = false)
{
    return QStringLiteral("<p align=\"center\" style=\"margin:0px;\"><span style=\"font-size:%1pt;%2\">%3</span></p>\n")
        .arg(pt)
        .arg(bold ? QStringLiteral(" font-weight:600;") : QString())
        .arg(text);
}

} // namespace

QString CAboutDialog::GetFormHtml()
{
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
        "<body style=\" font-family:'MS Shell Dlg 2'; font-size:9pt; font-weight:400; font-style:normal;\">\n");
    html += _Paragraph(QStringLiteral("Tavrin"), 11);
    html += _Paragraph(QStringLiteral("The Vantle Debugger"), 9);
    html += _Paragraph(QStringLiteral("<br />"), 9);
    html += _Paragraph(QStringLiteral("V0.00"), 9, true);
    html += _Paragraph(QStringLiteral("<br />"), 9);
    html += _Paragraph(QStringLiteral("Compiled on:"), 9);
    html += _Paragraph(QStringLiteral("2000-01-01"), 9, true);
    html += _Paragraph(QStringLiteral("<br />"), 9);
    html += _Paragraph(QStringLiteral("Software for debugging "), 9);
    html += _Paragraph(QStringLiteral("ARM microcontroller programs "), 9);
    html += _Paragraph(QStringLiteral("through the Vantle debug probe"), 9);
    html += _Paragraph(QStringLiteral("<br />"), 9);
    html += _Paragraph(QStringLiteral("Made by Corvane"), 9);
    html += _Paragraph(QStringLiteral("for embedded developers"), 9);
    html += _Paragraph(QStringLiteral("<a href=\"https://tavrin.invalid\">https://tavrin.invalid</a>"), 9);
    html += QStringLiteral("</body></html>");
    return html;
}

// Fills the template in a fixed order: sizes and font family first, while the text is still only
// the template, then version and date, so that a "9pt" inside a version text would not be scaled.
QString CAboutDialog::ComposeHtml(const QString& formHtml, const QFont& font, const QString& version,
                                  const QString& date)
{
    // The font has to be set in points, as pointSize() returns -1 for one sized in pixels.
    const int pt = font.pointSize();
    QString html = formHtml;
    // One pass over both sizes: with an 11 pt font a second pass would enlarge the converted 9 pt texts again.
    static const QRegularExpression sizes(QStringLiteral("\\b(9|11)pt"));
    QString sized;
    int last = 0;
    for (auto it = sizes.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        sized += html.mid(last, m.capturedStart() - last);
        // Body text takes the size of the font and the heading stays 2 pt larger: a 10 pt font
        // turns 9pt into 10pt and 11pt into 12pt.
        sized += QString::number(m.captured(1) == QLatin1String("9") ? pt : pt + 2) + QStringLiteral("pt");
        last = int(m.capturedEnd());
    }
    // Adds what follows the last match; if nothing matched, last is still 0 and the text is kept
    // as it was.
    html = sized + html.mid(last);
    html.replace(QStringLiteral("MS Shell Dlg 2"), font.family());
    // The two bold spans hold the version and the date.
    const QString marker = QStringLiteral("weight:600");
    int from = 0;
    for (const QString& text : {version, date}) {
        const int at = int(html.indexOf(marker, from));
        if (at < 0)
            break;
        // The marker has 10 characters, and 3 more, the semicolon, the quote and the closing
        // bracket, lead to the text of the span. Changing the style string in _Paragraph after the
        // weight breaks this offset.
        const int start = at + 13;
        const int end = int(html.indexOf(QLatin1Char('<'), start));
        if (end < 0)
            break;
        html.replace(start, end - start, text);
        // Searching goes on behind the inserted text, so the second round finds the date's span
        // and not the version's again.
        from = start + int(text.size());
    }
    // The match is case-sensitive, so the lower-case name in the link stays intact and the address
    // still works as written.
    html.replace(QStringLiteral("Tavrin"), QStringLiteral("Tavrin (x64) "));
    return html;
}

// Builds the widgets by hand, then sizes them from the text: the font metrics give the logo and
// text sizes, and those give the dialog's. Widgets and layouts hang on their Qt parents, which
// delete them, so there is nothing to free here.
CAboutDialog::CAboutDialog(QWidget* parent)
    : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AboutDialog"));
    resize(329, 497);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icons/magnifier-medium-left.png")));
    setModal(true);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setContentsMargins(6, 6, 6, 7);
    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    frame->setAutoFillBackground(true);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setLineWidth(1);
    frame->setMidLineWidth(0);
    verticalLayout_2 = new QVBoxLayout(frame);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(9);
    verticalLayout_2->setContentsMargins(1, 1, 1, 1);
    frame_2 = new QFrame(frame);
    frame_2->setObjectName(QStringLiteral("frame_2"));
    frame_2->setFrameShape(QFrame::NoFrame);
    frame_2->setFrameShadow(QFrame::Raised);
    horizontalLayout = new QHBoxLayout(frame_2);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 4, 0, 0);
    // Expanding spacers on both sides keep the logo centred once its size is fixed below.
    spacerLeft = new QSpacerItem(14, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(spacerLeft);
    labelCORVANE = new QLabel(frame_2);
    labelCORVANE->setObjectName(QStringLiteral("labelCORVANE"));
    labelCORVANE->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    labelCORVANE->setMaximumSize(300, 150);
    labelCORVANE->setPixmap(QPixmap(QStringLiteral(":/Resources/Logos/corvane-logo-small.png")));
    labelCORVANE->setScaledContents(true);
    labelCORVANE->setAlignment(Qt::AlignCenter);
    labelCORVANE->setMargin(10);
    horizontalLayout->addWidget(labelCORVANE);
    spacerRight = new QSpacerItem(15, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(spacerRight);
    verticalLayout_2->addWidget(frame_2);
    textBrowserInfo = new QTextBrowser(frame);
    textBrowserInfo->setObjectName(QStringLiteral("textBrowserInfo"));
    textBrowserInfo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    textBrowserInfo->setFrameShape(QFrame::NoFrame);
    textBrowserInfo->setLineWidth(0);
    textBrowserInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textBrowserInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textBrowserInfo->setReadOnly(true);
    // Set after setReadOnly(), which chooses interaction flags of its own. With none, the text
    // cannot be selected and the link does not react to clicks.
    textBrowserInfo->setTextInteractionFlags(Qt::NoTextInteraction);
    verticalLayout_2->addWidget(textBrowserInfo, 0, Qt::AlignVCenter);
    verticalLayout->addWidget(frame);
    widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    horizontalLayout_2 = new QHBoxLayout(widget);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    spacerButton = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(spacerButton);
    buttonClose = new QPushButton(widget);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    horizontalLayout_2->addWidget(buttonClose);
    verticalLayout->addWidget(widget);

    setWindowTitle(QCoreApplication::translate("AboutDialog", "About Tavrin"));
    buttonClose->setText(QCoreApplication::translate("AboutDialog", "  OK  "));
    textBrowserInfo->setHtml(GetFormHtml());

    GUI_InitDialog(this);
    // Measured after GUI_InitDialog so that a font change made there is taken into account.
    const QFontMetrics fm(textBrowserInfo->font());
    const int width = fm.horizontalAdvance(QString::fromLatin1(BANNER));
    // Replaces the 300 by 150 maximum set above. The pixmap is stretched to the label, so a banner
    // 280 pixels wide gives a logo area of 280 by 140, margin included.
    labelCORVANE->setFixedSize(width, width / 2);
    // Both scroll bars are off, so text beyond this height would be cut off. The template has 15
    // paragraphs; adding some means raising the factor.
    textBrowserInfo->setFixedHeight(17 * fm.height());
    textBrowserInfo->setHtml(ComposeHtml(GetFormHtml(), GUI_GetFont(FONT_APP), APP_GetVersion(), APP_GetBuildDate()));
    GUI_SetBackgroundRole(textBrowserInfo, QPalette::Window);
    adjustSize();
    // Brings the width back to what the layout asks for and keeps the height that adjustSize()
    // chose.
    resize(sizeHint().width(), height());
}
