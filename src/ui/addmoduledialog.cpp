#include "ui/addmoduledialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include "modules/modulemanager.h"
#include "ui/addmodulebutton.h"
#include "ui/addmoduleitem.h"

AddModuleDialog::AddModuleDialog(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("AddModuleDialog"));
    resize(470, 223);
    setWindowTitle(QStringLiteral("Add Module(s)"));
    setWindowModality(Qt::ApplicationModal);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    windowLayout->addWidget(tabWidget);
    auto* tab = new QWidget();
    tab->setObjectName(QStringLiteral("tab"));
    tabWidget->addTab(tab, QStringLiteral("Page"));
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->setObjectName(QStringLiteral("verticalLayout_3"));

    auto* moduleTypeRow = new QWidget(tab);
    moduleTypeRow->setObjectName(QStringLiteral("moduleTypeRow"));
    moduleTypeRow->setMaximumHeight(32);
    auto* labelRow = new QHBoxLayout(moduleTypeRow);
    labelRow->setObjectName(QStringLiteral("horizontalLayout_6"));
    auto* moduleLabel = new QLabel(tr("Select module(s) to add:"), moduleTypeRow);
    moduleLabel->setObjectName(QStringLiteral("moduleLabel"));
    labelRow->addWidget(moduleLabel);
    labelRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    tabLayout->addWidget(moduleTypeRow);

    scrollArea_ = new QScrollArea(tab);
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    scrollArea_->setWidgetResizable(true);
    auto* moduleGroup = new QWidget();
    moduleGroup->setObjectName(QStringLiteral("moduleGroup"));
    tileRow_ = new QHBoxLayout(moduleGroup);
    tileRow_->setObjectName(QStringLiteral("horizontalLayout_2"));
    scrollArea_->setWidget(moduleGroup);
    tabLayout->addWidget(scrollArea_);

    auto* buttonBar = new QWidget(this);
    buttonBar->setObjectName(QStringLiteral("buttonBar"));
    buttonBar->setMaximumHeight(32);
    auto* buttonRow = new QHBoxLayout(buttonBar);
    buttonRow->setObjectName(QStringLiteral("horizontalLayout_9"));
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    addButton_ = new QPushButton(tr("Add"), buttonBar);
    addButton_->setObjectName(QStringLiteral("pushButton_AddModule"));
    addButton_->setEnabled(false);
    buttonRow->addWidget(addButton_);
    auto* cancelButton = new QPushButton(tr("Cancel"), buttonBar);
    cancelButton->setObjectName(QStringLiteral("pushButton_Cancel"));
    buttonRow->addWidget(cancelButton);
    windowLayout->addWidget(buttonBar);

    QMetaObject::connectSlotsByName(this);
    fillTiles();
}

QList<AddModuleItem*> AddModuleDialog::tiles() const {
    QList<AddModuleItem*> found;
    for (int i = 0; i < tileRow_->count(); ++i) {
        if (auto* tile = qobject_cast<AddModuleItem*>(tileRow_->itemAt(i)->widget())) {
            found.append(tile);
        }
    }
    return found;
}

void AddModuleDialog::fillTiles() {
    while (QLayoutItem* item = tileRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (const auto manager = moduleManager()) {
        for (const auto& descriptor : manager->descriptors()) {
            auto* tile = new AddModuleItem(descriptor, tileRow_->parentWidget());
            connect(tile, &AddModuleItem::selectChanged, this, &AddModuleDialog::onModuleSelected);
            connect(tile, &AddModuleItem::doubleClicked, this,
                    &AddModuleDialog::onModuleDblClicked);
            tileRow_->addWidget(tile);
        }
    }
    // Keeps the tiles packed to the left however wide the window is.
    tileRow_->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
    // A row of tiles shows whole, names included: the window grows to hold
    // it. In 223 pixels the styles of a Linux desktop leave the tiles half
    // hidden behind a scroll bar, their names out of sight.
    scrollArea_->setMinimumHeight(tileRow_->parentWidget()->minimumSizeHint().height() +
                                  2 * scrollArea_->frameWidth());
    // From the keyboard the tiles come first, in row order, then Add and
    // Cancel: made afresh at every showing, the tiles would otherwise come
    // last, after the buttons.
    QWidget* previous = nullptr;
    for (AddModuleItem* tile : tiles()) {
        if (previous) setTabOrder(previous, tile->button());
        previous = tile->button();
    }
    if (previous) setTabOrder(previous, addButton_);
    onModuleSelected();
}

void AddModuleDialog::onModuleSelected() {
    bool anyChecked = false;
    for (const AddModuleItem* tile : tiles()) {
        anyChecked = anyChecked || tile->isChecked();
    }
    addButton_->setEnabled(anyChecked);
}

void AddModuleDialog::onModuleDblClicked(std::shared_ptr<ModuleDescriptor> moduleDescriptor) {
    emit addModule(moduleDescriptor);
    close();
}

void AddModuleDialog::on_pushButton_AddModule_clicked() {
    for (const AddModuleItem* tile : tiles()) {
        if (tile->isChecked()) {
            emit addModule(tile->descriptor());
        }
    }
    close();
}

void AddModuleDialog::on_pushButton_Cancel_clicked() {
    close();
}

void AddModuleDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fillTiles();
    // Turning the bar off and on makes the area lay out the new tiles.
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (AddModuleItem* tile : tiles()) {
        tile->setChecked(false);
    }
    if (!tiles().isEmpty()) tiles().constFirst()->button()->setFocus();
}

void AddModuleDialog::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Out of the parent's children at once, gone when control returns to
    // the event loop; the main window hears of it through destroyed().
    setParent(nullptr);
    deleteLater();
}
