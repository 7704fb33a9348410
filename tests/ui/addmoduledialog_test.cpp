// The add-module dialog over the module manager's built-in descriptors
// (517-QLM, then 507-KTE): which modules a user's clicks add, and when the
// Add button may be pressed.

#include "ui/addmoduledialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "modules/modulemanager.h"
#include "printers.h"
#include "ui/addmodulebutton.h"
#include "ui/addmoduleitem.h"

namespace UiTests {
namespace {

// Fixture: each test gets a fresh dialog over a manager built in an empty temporary directory.
// Every name the addModule signal carries is collected in `added`. TearDown deletes the dialog and
// unsets the manager.
class AddModuleDialogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(appDir.isValid());
        // No descriptor file there: the manager falls back to its built-ins.
        setModuleManager(std::make_shared<ModuleManager>(appDir.path()));
        // The dialog is held in a QPointer so that a deleteLater after closing turns it null,
        // which closedAndDeleted checks; a plain pointer would dangle.
        dialog = new AddModuleDialog();
        QObject::connect(dialog.data(), &AddModuleDialog::addModule,
                         [this](const std::shared_ptr<ModuleDescriptor>& descriptor) {
                             // A null descriptor is recorded as "<null>" instead of being
                             // dereferenced, so such an emission shows up as a failed comparison,
                             // not a crash.
                             added << (descriptor ? descriptor->name : QStringLiteral("<null>"));
                         });
        dialog->show();
        // Every test relies on this order: tile 0 is 517-QLM and tile 1 is 507-KTE.
        ASSERT_EQ(names(), (QStringList{"517-QLM", "507-KTE"}));
    }
    void TearDown() override {
        // If the dialog already deleted itself, the QPointer is null and deleting it does nothing,
        // so there is no double delete.
        delete dialog.data();
        setModuleManager(nullptr);
    }

    QStringList names() const {
        QStringList found;
        for (const AddModuleItem* tile : dialog->tiles()) found << tile->descriptor()->name;
        return found;
    }
    // at() indexes the dialog's tile list; callers pass 0 or 1, the two tiles SetUp asserted.
    AddModuleItem* tile(int index) const { return dialog->tiles().at(index); }
    QPushButton* addButton() const {
        return dialog->findChild<QPushButton*>(QStringLiteral("pushButton_AddModule"));
    }
    // Sends one double-click event straight to the tile's button at its centre, with the same
    // button as the pressed-buttons state and no press or release before it, so only the
    // double-click handling is exercised.
    static void doubleClick(AddModuleItem* item, Qt::MouseButton button) {
        AddModuleButton* target = item->button();
        const QPoint centre = target->rect().center();
        QMouseEvent event(QEvent::MouseButtonDblClick, centre, target->mapToGlobal(centre), button,
                          button, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // Whether the dialog went after closing, as it should.
    bool closedAndDeleted() {
        // deleteLater only posts a DeferredDelete event; flushing it here makes the deletion
        // happen now, so the QPointer reads null exactly when the dialog closed itself.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }

    QTemporaryDir appDir;
    QPointer<AddModuleDialog> dialog;
    QStringList added;
};

// The tiles are the only way to tell the types apart: each shows whole,
// its name included, without scrolling.
TEST_F(AddModuleDialogTest, EveryTileShowsWhole) {
    // Lets pending layout events run so tile geometries are final before they are measured.
    QCoreApplication::processEvents();
    auto* const area = dialog->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    ASSERT_NE(area, nullptr);
    const QRect viewport = area->viewport()->rect();
    for (AddModuleItem* item : dialog->tiles()) {
        // Maps the tile's top-left corner into viewport coordinates; the tile counts as whole only
        // if that rectangle lies inside the viewport rect.
        const QRect inViewport(item->mapTo(area->viewport(), QPoint(0, 0)), item->size());
        EXPECT_TRUE(viewport.contains(inViewport))
            << item->descriptor()->name.toStdString() << " cut off";
    }
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    // The width is pinned at 470, the width at which the checks above are made.
    EXPECT_EQ(dialog->width(), 470);
}

// From the keyboard: the first tile has the focus, Tab moves along the
// tiles and on to Add, Space checks the tile with the focus (a shortcut
// shared by the tiles would only move the focus).
TEST_F(AddModuleDialogTest, TheKeyboardChecksATileAndAdds) {
    dialog->activateWindow();
    // Focus and key clicks need an active window, so the test stops here if the window never
    // becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.data()));
    ASSERT_EQ(QApplication::focusWidget(), tile(0)->button());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tile(1)->button());
    // Space toggles only the focused tile 1, leaving tile 0 unchecked, as the next two
    // expectations check.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(tile(0)->isChecked());
    EXPECT_TRUE(tile(1)->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), addButton());
    // Space on the focused Add button presses it, emitting addModule once for the single checked
    // tile.
    QTest::keyClick(addButton(), Qt::Key_Space);
    EXPECT_EQ(added, QStringList{"507-KTE"});
    EXPECT_TRUE(closedAndDeleted());
}

TEST_F(AddModuleDialogTest, AddAddsEveryCheckedTileInRowOrder) {
    EXPECT_FALSE(addButton()->isEnabled());
    // The tiles are checked in reverse order, yet the added list follows the row order, so the
    // emission order comes from the tiles, not from the clicks.
    tile(1)->button()->click();
    tile(0)->button()->click();
    ASSERT_TRUE(addButton()->isEnabled());
    addButton()->click();
    EXPECT_EQ(added, (QStringList{"517-QLM", "507-KTE"}));
    EXPECT_TRUE(closedAndDeleted());
}

TEST_F(AddModuleDialogTest, ADoubleClickAddsOnlyItsOwnTile) {
    tile(0)->button()->click();
    tile(1)->button()->click();
    // Both tiles are checked, but the double-click on tile 1 emits only 507-KTE: it adds its own
    // tile and ignores the other check.
    doubleClick(tile(1), Qt::LeftButton);
    EXPECT_EQ(added, QStringList{"507-KTE"});
    EXPECT_TRUE(closedAndDeleted());
}

TEST_F(AddModuleDialogTest, OtherButtonsDoubleClickingAddNothing) {
    // A right or middle double-click on tile 0 must neither add nor close; the dialog stays alive
    // and visible afterwards.
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        doubleClick(tile(0), button);
        EXPECT_EQ(added, QStringList()) << "mouse button " << button;
    }
    EXPECT_FALSE(closedAndDeleted());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(AddModuleDialogTest, UncheckingTheLastCheckedTileDisablesAdd) {
    struct Step {
        int tile;
        bool addEnabled;  // after the click
    };
    // Trace: check 0 (on), check 1 (on), uncheck 0 (tile 1 still checked, on), uncheck 1 (nothing
    // checked, off), check 1 (on), uncheck 1 (off).
    const Step steps[] = {{0, true}, {1, true}, {0, true}, {1, false}, {1, true}, {1, false}};
    for (const Step& step : steps) {
        tile(step.tile)->button()->click();
        EXPECT_EQ(addButton()->isEnabled(), step.addEnabled) << "after clicking tile " << step.tile;
    }
}

TEST_F(AddModuleDialogTest, ShowingAgainStartsWithNothingChecked) {
    tile(0)->button()->click();
    // Hiding and showing again must clear the check made before, and Add goes back to disabled.
    dialog->hide();
    dialog->show();
    for (const AddModuleItem* item : dialog->tiles()) EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(addButton()->isEnabled());
}

TEST_F(AddModuleDialogTest, CancelAddsNothing) {
    tile(0)->button()->click();
    // Cancel closes and deletes the dialog as Add does, but emits nothing even with a tile
    // checked.
    dialog->findChild<QPushButton*>(QStringLiteral("pushButton_Cancel"))->click();
    EXPECT_EQ(added, QStringList());
    EXPECT_TRUE(closedAndDeleted());
}

TEST(AddModuleDialogEmpty, WithoutDescriptorsTheRowIsEmptyAndAddStaysOff) {
    // With no manager set there are no descriptors; the dialog must still build, with an empty
    // tile row and Add disabled.
    setModuleManager(nullptr);
    AddModuleDialog dialog;
    dialog.show();
    EXPECT_TRUE(dialog.tiles().isEmpty());
    EXPECT_FALSE(
        dialog.findChild<QPushButton*>(QStringLiteral("pushButton_AddModule"))->isEnabled());
    dialog.hide();
}

}  // namespace
}  // namespace UiTests
