#pragma once

#include <functional>
#include <string>

#include <QObject>

class IPrompt;
class QTreeWidget;
class SegmentList;

// Add, edit and delete of network segments from the main window's segment list: runs the
// range dialog or the confirmation and hands the result to the segment model, which
// writes config.ini at once; then the list is shown again. GUI thread only. The model,
// the prompt and the list widget outlive the editor.
class CSegmentEditor final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<std::string()> localAddress; // Add proposes its /24
        std::function<void()> refreshList;         // show the model's rows again
    };

    CSegmentEditor(QTreeWidget *list, SegmentList &segments, IPrompt &prompt, Hooks hooks);

    // Add button: the range dialog with the proposed range and note; OK appends the row
    // checked.
    void AddSegment();
    // Double click on a row: the range dialog with the row's texts; OK replaces them.
    void EditSegment(int row);
    // Del button: after the confirmation every checked row goes.
    void DeleteCheckedSegments();

private:
    QTreeWidget *m_list;
    SegmentList &m_segments;
    IPrompt &m_prompt;
    Hooks m_hooks;
};
