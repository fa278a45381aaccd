#include "ui/OpenFileDialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>

namespace {

// "*.*" is how the operators' file boxes say "every file". Matched literally here it
// would hide names without a dot (a switch file called "switches", say), so the folder
// model is told to show every name while such a filter is chosen.
bool MeansEveryFile(const QString &filter)
{
    return filter.endsWith(QLatin1String("(*.*)"));
}

} // namespace

QString ChooseFileToOpen(QWidget *parent, const QStringList &nameFilters, const QString &defaultSuffix)
{
    QFileDialog dialog(parent, QStringLiteral("Open File"));
    // The box's own widgets: a native one would match "*.*" by its own rules.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    auto *view = new QIdentityProxyModel(&dialog);
    dialog.setProxyModel(view);
    auto *folder = qobject_cast<QFileSystemModel *>(view->sourceModel());
    // Under "every file" a typed name is also taken as it is, without the default
    // extension, or a name without a dot could never be opened.
    const auto widen = [&dialog, folder, defaultSuffix] {
        const bool everyFile = MeansEveryFile(dialog.selectedNameFilter());
        dialog.setDefaultSuffix(everyFile ? QString() : defaultSuffix);
        if (folder && everyFile)
            folder->setNameFilters({QStringLiteral("*")});
    };
    dialog.setNameFilters(nameFilters);
    widen();
    // Queued: the box applies the chosen filter's patterns in its own handler first.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, widen, Qt::QueuedConnection);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString ChooseFileToSave(QWidget *parent, const QString &proposedName, const QStringList &nameFilters,
                         const QString &defaultSuffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(nameFilters);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
