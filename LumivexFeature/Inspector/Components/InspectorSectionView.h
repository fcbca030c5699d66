#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "LumivexFeature/Inspector/InspectorSection.h"

class QVBoxLayout;

namespace LumivexFeature {

class InspectorViewModel;

// The header bar of a section: a chevron (down while open, right while
// closed) and the title, across the full width.
class InspectorSectionHeader final : public QAbstractButton {
    Q_OBJECT

public:
    explicit InspectorSectionHeader(QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    QString chevronName() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expanded_ = true;
};

// A collapsible section: header bar, then (only while its section is in the
// view model's expanded set) its content, then a divider. The open/closed
// state lives in the view model alone, so two views of one section open and
// close together. Subclasses give the title and build the content; both are
// read again whenever the view model changes.
class InspectorSectionView : public QWidget {
    Q_OBJECT

public:
    InspectorSectionView(InspectorViewModel& model, InspectorSection section, QWidget* parent = nullptr);

    InspectorSection section() const { return section_; }
    bool isExpanded() const;
    QString title() const;
    // The content built for the open section; none while closed.
    QWidget* content() const { return content_; }
    InspectorSectionHeader* header() const { return header_; }

    // Flips the section in the view model's expanded set.
    void toggleSection();
    // Re-reads the title and rebuilds the content from the view model.
    void refresh();

protected:
    virtual QString makeTitle() const = 0;
    virtual void buildContent(QVBoxLayout& layout) = 0;
    // Brings the open section's existing content up to date in place and
    // returns true; false (the default) has the content built afresh.
    virtual bool updateContent() { return false; }
    InspectorViewModel& model() const { return model_; }

private:
    InspectorViewModel& model_;
    InspectorSection section_;
    InspectorSectionHeader* header_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    void animateHeight(QWidget* widget, int from, int to, std::function<void()> done);

    QPointer<QWidget> content_;
    bool wasExpanded_ = true;
};

} // namespace LumivexFeature
