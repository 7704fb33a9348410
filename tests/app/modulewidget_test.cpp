// The module widget's web view shows the program's own pages only: the
// bridge behind "qtobj" writes files and drives the device, so no other
// page may ever load next to it. Each module's pages have a page session
// of their own.

#include "ui/modulewidget.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <memory>

#include "modules/module507kte.h"
#include "modules/moduledescriptor.h"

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

namespace {

// What a page's script answers, waited for.
QVariant evaluate(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, Patience)) << script.toStdString();
    return result;
}

// Shows `module` and waits until its page has loaded; the view it shows in.
QWebEngineView* show(ModuleWidget& widget, const ModuleBasePtr& module) {
    auto* const view = widget.findChild<QWebEngineView*>();
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    widget.setModule(module);
    EXPECT_TRUE(loaded.wait(Patience));
    return view;
}

// The pages keep state of their own in the page session (the register
// store, offline mode, a log being recorded). Another module's pages must
// start without it; the same module's pages, shown again, keep it.
TEST(ModuleWidgetModules, AnotherModulesPagesStartWithAnEmptySession) {
    auto descriptor = std::make_shared<ModuleDescriptor>();
    descriptor->name = "507-KTE";
    descriptor->deviceType = 4;
    descriptor->homepage = "qrc:/test/home.html";
    const ModuleBasePtr first = std::make_shared<Module507KTE>(descriptor, 0);
    const ModuleBasePtr second = std::make_shared<Module507KTE>(descriptor, 1);
    ModuleWidget widget;
    widget.resize(400, 300);
    widget.show();
    const QString mark = "sessionStorage.setItem('i2c', 'registers of the first board')";
    const QString read = "sessionStorage.getItem('i2c')";

    QWebEngineView* view = show(widget, first);
    evaluate(view, mark);

    struct Step {
        const char* label;
        ModuleBasePtr module;
        bool sessionKept;
    };
    const Step steps[] = {
        {"the same module again", first, true},
        {"another module", second, false},
        {"the first one back", first, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        view = show(widget, step.module);
        EXPECT_EQ(evaluate(view, read).isNull(), !step.sessionKept);
        evaluate(view, mark);
    }
    // Shown again after none (a module removed, say): the same session.
    widget.setModule(nullptr);
    view = show(widget, first);
    EXPECT_FALSE(evaluate(view, read).isNull());
}

}  // namespace
