#pragma once
// The input row of the console and the terminal: a sunken panel in the base colour with the arrow label
// and a frameless input line.
class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

// The panel "frameLineEdit" under parent; *label (named labelName) and *edit ("lineEdit") inside it.
QFrame* CONSOLE_CreateInputRow(QWidget* parent, const char* labelName, QLabel** label, QLineEdit** edit);
