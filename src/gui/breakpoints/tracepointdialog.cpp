// The tracepoint dialog.
#include "gui/breakpoints/tracepointdialog.h"

#include "gui/breakpoints/bprecords.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {} // namespace

// Each widget is created with a parent inside the dialog, so Qt deletes them together with it, and
// the public widget pointers are good only while the dialog exists.
CTracepointDialog::CTracepointDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(QStringLiteral("TracepointDialog"));
    setWindowTitle(QStringLiteral("Set Tracepoint"));
    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icons/tracepoint-16-plus.png")));
    auto* grid = new QGridLayout(this);
    auto* frame2 = new QFrame(this);
    frame2->setObjectName(QStringLiteral("frame_2"));
    auto* groupsLayout = new QVBoxLayout(frame2);
    groupsLayout->setContentsMargins(0, 0, 0, 0);

    auto* groupBox = new QGroupBox(QStringLiteral("Type"), frame2);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    radioButtonStart = new QRadioButton(QStringLiteral("Trace Start"), groupBox);
    radioButtonStart->setObjectName(QStringLiteral("radioButtonStart"));
    // The two buttons share a parent, which makes them exclusive. With one checked from the start,
    // GetData needs to ask only this one.
    radioButtonStart->setChecked(true);
    radioButtonStop = new QRadioButton(QStringLiteral("Trace Stop"), groupBox);
    radioButtonStop->setObjectName(QStringLiteral("radioButtonStop"));
    auto* typeLayout = new QHBoxLayout(groupBox);
    typeLayout->addWidget(radioButtonStart);
    typeLayout->addWidget(radioButtonStop);
    groupsLayout->addWidget(groupBox);

    auto* groupBox2 = new QGroupBox(QStringLiteral("Location"), frame2);
    groupBox2->setObjectName(QStringLiteral("groupBox_2"));
    lineEditLocation = new QLineEdit(groupBox2);
    lineEditLocation->setObjectName(QStringLiteral("lineEditLocation"));
    auto* label = new QLabel(QStringLiteral("Address\nSource Line\nSymbol Name"), groupBox2);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(false);
    label->setMargin(2);
    auto* label2 = new QLabel(QStringLiteral("e.g. 0x80000000\ne.g. main.c:20\ne.g. main"), groupBox2);
    label2->setObjectName(QStringLiteral("label_2"));
    auto* locLayout = new QGridLayout(groupBox2);
    locLayout->addWidget(lineEditLocation, 0, 0, 1, 2);
    locLayout->addWidget(label, 1, 0);
    locLayout->addWidget(label2, 1, 1);
    groupsLayout->addWidget(groupBox2);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, frame);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto* buttonsLayout = new QVBoxLayout(frame);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->addWidget(buttonBox);
    grid->addWidget(frame2, 0, 0);
    // Row 1 is empty and takes the spare height, which keeps the groups at the top and the buttons
    // at the bottom when the dialog grows.
    grid->setRowStretch(1, 1);
    grid->addWidget(frame, 2, 0);
    resize(237, 210);
    connect(buttonBox, &QDialogButtonBox::clicked, this, &CTracepointDialog::OnButtonClicked);
}

// Closes the dialog without looking at the location. A text that does not resolve is still
// accepted and shows up only in the address GetData returns.
void CTracepointDialog::OnButtonClicked(QAbstractButton* button)
{
    if (button == buttonBox->button(QDialogButtonBox::Ok))
        accept();
    else
        reject();
}

// Reads the widgets on each call, so it also works after the dialog has closed, as long as the
// object lives.
TP CTracepointDialog::GetData() const
{
    // Zeroing the record first gives the fields not set below a defined value and lets the flag be
    // or-ed in.
    TP tp = {};
    tp.Op = radioButtonStart->isChecked() ? TP_OP_START_TRACE : TP_OP_STOP_TRACE;
    bool symbolic = false;
    U64 addr = 0;
    // The result of the call decides, not addr, which starts at 0: a failed lookup gives
    // 0xFFFFFFFFFFFFFFFF, while a typed address 0 stays 0.
    tp.Addr = BPREC_ResolveTracepointLocation(lineEditLocation->text(), &addr, &symbolic) ? addr : ~U64(0);
    if (symbolic)
        tp.Flags |= TP_FLAG_FROM_SRCLOC;
    return tp;
}
