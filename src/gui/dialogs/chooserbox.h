#pragma once
// The settings dialogs' box of a value chosen through another dialog: a sunken frame holding a frameless
// line edit and a "..." button.
class QFrame;
class QLineEdit;
class QToolButton;
class QWidget;

QFrame* DIALOGS_MakeChooserBox(QWidget* parent, const char* frameName, QLineEdit*& edit, const char* editName,
                               QToolButton*& button, const char* buttonName);
