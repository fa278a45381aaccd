#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The program's "Open File" box: an existing file only, with the given filters (the
// first is selected). Returns the chosen path, or an empty text when cancelled.
// GUI thread only; modal over parent.
QString ChooseFileToOpen(QWidget *parent, const QStringList &nameFilters, const QString &defaultSuffix);

// The program's "Save As" box proposing `proposedName`, with the given filters; asks before
// an existing file is replaced. Returns the chosen path, or an empty text when cancelled.
// GUI thread only; modal over parent.
QString ChooseFileToSave(QWidget *parent, const QString &proposedName, const QStringList &nameFilters,
                         const QString &defaultSuffix);
