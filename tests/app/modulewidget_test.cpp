// The module widget's web view shows the program's own pages only: the
// bridge behind "qtobj" writes files and drives the device, so no other
// page may ever load next to it.

#include "ui/modulewidget.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEngineView>

namespace {

constexpr int Patience = 30000;  // ms; generous, never a pass/fail on speed

struct NavigationCase {
    const char* name;
    QString url;    // empty: the outside file written by the test
    QString title;  // what the page would show if it were loaded
    bool accepted;
};

class ModuleWidgetNavigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(ModuleWidgetNavigation, LoadsOnlyResourcePages) {
    const NavigationCase& c = GetParam();
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside.html"));
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><head><title>outside</title></head><body>outside</body></html>");
    }

    ModuleWidget widget;
    auto* const view = widget.findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    QSignalSpy titles(view, &QWebEngineView::titleChanged);

    view->load(QUrl(QStringLiteral("qrc:/test/home.html")));
    ASSERT_TRUE(loaded.wait(Patience));
    ASSERT_EQ(view->title(), QStringLiteral("home"));

    const QUrl target = c.url.isEmpty() ? QUrl::fromLocalFile(outside) : QUrl(c.url);
    loaded.clear();
    view->load(target);
    // Accepted or refused, the load ends with loadFinished.
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(Patience)) << c.name;

    bool targetShown = false;
    for (const auto& args : titles) targetShown |= args.at(0).toString() == c.title;
    bool targetInHistory = false;
    for (const auto& item : view->history()->items()) targetInHistory |= item.url() == target;
    EXPECT_EQ(targetShown, c.accepted) << c.name << ": title " << c.title.toStdString();
    EXPECT_EQ(targetInHistory, c.accepted) << c.name << ": history";
    EXPECT_EQ(loaded.front().at(0).toBool(), c.accepted) << c.name << ": load result";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ModuleWidgetNavigation,
    ::testing::Values(NavigationCase{"resource", QStringLiteral("qrc:/test/second.html"),
                                     QStringLiteral("second"), true},
                      NavigationCase{"local_file", QString(), QStringLiteral("outside"), false},
                      NavigationCase{"data_url",
                                     QStringLiteral("data:text/html,<title>inline</title>inline"),
                                     QStringLiteral("inline"), false}),
    [](const ::testing::TestParamInfo<NavigationCase>& info) { return info.param.name; });

}  // namespace
