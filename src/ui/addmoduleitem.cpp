#include "ui/addmoduleitem.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/addmodulebutton.h"

AddModuleItem::AddModuleItem(std::shared_ptr<ModuleDescriptor> descriptor, QWidget* parent)
    : QWidget(parent), descriptorPtr(std::move(descriptor)) {
    setObjectName(QStringLiteral("AddModuleItem"));
    setFixedSize(98, 98);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    border_ = new QWidget(this);
    border_->setObjectName(QStringLiteral("widget_Border"));
    outer->addWidget(border_);

    auto* inner = new QHBoxLayout(border_);
    inner->setObjectName(QStringLiteral("horizontalLayout"));
    inner->setContentsMargins(1, 1, 1, 1);
    toolButton_ = new AddModuleButton(border_);
    toolButton_->setObjectName(QStringLiteral("toolButton"));
    toolButton_->setCheckable(true);
    toolButton_->setAutoRaise(true);
    toolButton_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolButton_->setIconSize(QSize(70, 70));
    // No shortcut "Space" on the tile: with two tiles or more it would be
    // ambiguous, and Qt then only moves the focus between them, so no tile
    // could be checked from the keyboard at all. Space still toggles the
    // tile that has the focus (Tab moves it).
    toolButton_->setFocusPolicy(Qt::StrongFocus);
    inner->addWidget(toolButton_);

    if (descriptorPtr) {
        toolButton_->setText(descriptorPtr->name);
        toolButton_->setIcon(QIcon(QPixmap::fromImage(descriptorPtr->image)));
    }

    // The background turned a little towards red and lightened, so the
    // tiles stand out from the dialog in either colour theme.
    const QColor background = palette().color(backgroundRole());
    int hue = (background.hslHue() - 15) % 360;
    if (hue < 0) {
        hue += 360;  // an achromatic background has hue -1
    }
    baseColour_ =
        QColor::fromHsl(hue, background.hslSaturation(), background.lightness()).lighter(125);
    border_->setStyleSheet(QStringLiteral("background-color: ") + baseColour_.name());

    connect(toolButton_, &AddModuleButton::doubleClicked, this, &AddModuleItem::sendDoubleClick);
    QMetaObject::connectSlotsByName(this);
}

bool AddModuleItem::isChecked() const {
    return toolButton_->isChecked();
}

void AddModuleItem::setChecked(bool checked) {
    toolButton_->setChecked(checked);
}

void AddModuleItem::on_toolButton_toggled(bool checked) {
    if (checked) {
        border_->setStyleSheet(
            QStringLiteral("border: 1px solid palette(highlight); background-color: ") +
            baseColour_.lighter(125).name() + QStringLiteral(";"));
    } else {
        border_->setStyleSheet(QStringLiteral("background-color: ") + baseColour_.name());
    }
    emit selectChanged();
}

void AddModuleItem::sendDoubleClick() {
    emit doubleClicked(descriptorPtr);
    toolButton_->setChecked(false);
}
