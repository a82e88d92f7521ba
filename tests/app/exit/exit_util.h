#pragma once
// The program as the tests of its whole entry start it, and their answers to its questions.
#include "gui/framework/messagebox.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <string>

// Offscreen, the settings in the given folder.
inline void UseProgramEnvironment(const QTemporaryDir& config)
{
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_STYLE_OVERRIDE", "Fusion");
}

// A question answered with its button of the kind (rejected when it has none): the result.
inline int ClickAnswer(CMessageBox* box, QDialogButtonBox::StandardButton answer)
{
    if (QPushButton* button = box->GetButtonBox()->button(answer))
        button->click();
    else
        box->reject();
    return box->result();
}

// A user file that cannot be written, asked about, answered with the first of the answers left (Cancel when none
// is): the last one, when it is Retry, once the folder that stands at the file's path is gone, as room made on
// the disk.
inline int AnswerUserFileQuestion(CMessageBox* box, QList<QDialogButtonBox::StandardButton>& answers,
                                  const QString& user)
{
    const QDialogButtonBox::StandardButton answer = answers.isEmpty() ? QDialogButtonBox::Cancel : answers.takeFirst();
    if (answers.isEmpty() && answer == QDialogButtonBox::Retry)
        QDir(user).removeRecursively();
    return ClickAnswer(box, answer);
}

// What is wrong with what the exit left at the user file's path: the file, with a layout, after a Retry that found
// the path free, else still the folder. Empty when nothing is.
inline std::string UserFileLeftWrong(const QString& user, bool retriedOnceFree)
{
    const QFileInfo info(user);
    if (!retriedOnceFree)
        return info.isDir() ? std::string() : "the path was written over";
    QFile f(user);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly))
        return "the retry did not write the user file";
    return f.readAll().contains("OpenWindow=") ? std::string() : "the user file holds no layout";
}

// The open documents' lines of a user file's text, in its order.
inline QStringList OpenDocumentLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("OpenDocument")))
            lines << line.trimmed();
    return lines;
}

// A test's steps on the program's own event loop, polled every 20 ms, a minute at the most for each: `run` gets the
// step's number and whether its minute is up, and returns the next step's number, or -1 to be polled again. Step
// `last` waits for the exit to end the program: one that never does fails the test instead of hanging it (`*ended`
// false, the program ended with code 3).
inline void RunSteps(QObject* owner, int last, std::function<int(int step, bool timedOut)> run, bool* ended)
{
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, owner, [=, step = 0, polls = 0]() mutable {
        const bool timedOut = ++polls > 3000;
        if (step == last) {
            if (timedOut) {
                poll->stop();
                *ended = false;
                QCoreApplication::exit(3);
            }
            return;
        }
        const int next = run(step, timedOut);
        if (next < 0)
            return;
        step = next;
        polls = 0;
    });
    poll->start(20);
}
