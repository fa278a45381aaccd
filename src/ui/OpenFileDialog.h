#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The program's "Open File" box: an existing file only, with the given filters (the
// first is selected). Returns the chosen path, or an empty text when cancelled.
// GUI thread only; modal over parent.
QString ChooseFileToOpen(QWidget *parent, const QStringList &nameFilters, const QString &defaultSuffix);
