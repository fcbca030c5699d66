#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVBoxLayout>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreKey.h"

class QLineEdit;

namespace LumivexFeature {

class InspectorCopyButton;

// A namespace filter chip: accent plate while selected.
class NamespaceButton final : public QAbstractButton {
    Q_OBJECT

public:
    NamespaceButton(const QString& title, bool isSelected, QWidget* parent = nullptr);
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSelected_;
};

// One normalized key: its namespace dot, property name and raw key, the
// value at the right and a copy button that copies "key: value".
class CoreKeyRow final : public QWidget {
    Q_OBJECT

public:
    CoreKeyRow(QVRMediaHolder::CoreKey key, const QString& value, QWidget* parent = nullptr);
    QVRMediaHolder::CoreKey key() const { return key_; }
    const QString& value() const { return value_; }
    bool isHovering() const { return isHovering_; }
    InspectorCopyButton* copyButton() const { return copyButton_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QVRMediaHolder::CoreKey key_;
    QString value_;
    bool isHovering_ = false;
    InspectorCopyButton* copyButton_ = nullptr;
};

// Every normalized key with its resolved value, narrowed by a namespace chip
// and a free-text filter. The filters are this view's own and start empty.
class CoreNormalizedSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit CoreNormalizedSection(InspectorViewModel& model, QWidget* parent = nullptr);

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const std::optional<std::string>& selectedNamespace() const { return selectedNamespace_; }
    void setSelectedNamespace(std::optional<std::string> ns);
    // Back to no text and all namespaces.
    void resetFilters();

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
    // Only the key list follows the media: the filter field keeps its text
    // and focus while the user types.
    bool updateContent() override;

private:
    void rebuildList();

    QString searchText_;
    std::optional<std::string> selectedNamespace_;
    QPointer<QWidget> list_;
    QPointer<QWidget> clearButton_;
    QPointer<QVBoxLayout> listLayout_;
    std::vector<std::pair<std::optional<std::string>, QPointer<NamespaceButton>>> chips_;
};

} // namespace LumivexFeature
