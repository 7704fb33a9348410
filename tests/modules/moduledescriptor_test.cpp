// The module descriptors read from "moduledescriptors.xml" in a directory
// standing in for the executable's, and the built-in fallback.

#include "modules/moduledescriptor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "testhelpers.h"

namespace ModulesTest {
namespace {

// Fixture directories live under "modules/descriptors/" and are turned into full paths by
// fixturePath, so each test names only the last folder.
QString descriptorDir(const char* name) {
    return fixturePath(QStringLiteral("modules/descriptors/") + QLatin1String(name));
}

// Starts from an empty list, so the result holds only what loadDescriptors adds: the file's
// modules, or the built-in types when the file cannot be used.
ModuleDescriptor::List loadFrom(const QString& dir) {
    ModuleDescriptor::List list;
    ModuleDescriptor::loadDescriptors(list, dir);
    return list;
}

// Compares only name, type and home page; images and shortcuts are checked separately in the tests
// that care about them.
struct Summary {
    QString name;
    int deviceType;
    QString homepage;
    bool operator==(const Summary& other) const {
        return name == other.name && deviceType == other.deviceType && homepage == other.homepage;
    }
};

// Lets gtest print a Summary readably when an EXPECT_EQ on vectors of them fails.
void PrintTo(const Summary& s, std::ostream* os) {
    *os << '{' << s.name.toStdString() << ", " << s.deviceType << ", " << s.homepage.toStdString()
        << '}';
}

// Keeps the list's order, so every comparison of summaries also checks the order in which modules
// were loaded.
std::vector<Summary> summaries(const ModuleDescriptor::List& list) {
    std::vector<Summary> found;
    for (const auto& descriptor : list) {
        found.push_back({descriptor->name, descriptor->deviceType, descriptor->homepage});
    }
    return found;
}

const QString stackView = QStringLiteral("qrc:/html/507-KTE/stack-view.html");
const QString qlmHome = QStringLiteral("qrc:/html/517-QLM/main-view.html");

// Each case points at a directory whose descriptor file is absent, unreachable, not well-formed
// XML or lacks the top-level element. All four must give exactly the built-in list.
TEST(ModuleDescriptors, BuiltInTypesStandInForAnUnusableFile) {
    QTemporaryDir noFile;
    struct Case {
        const char* label;
        QString dir;
    };
    const Case cases[] = {
        {"no file", noFile.path()},
        {"no directory", QStringLiteral("/nonexistent/tavik")},
        {"not well-formed", descriptorDir("malformed")},
        {"no top-level modules element", descriptorDir("no-modules-element")},
    };
    // The built-in fallback lists 517-QLM before 507-KTE.
    const std::vector<Summary> builtIn{{QStringLiteral("517-QLM"), 3, qlmHome},
                                       {QStringLiteral("507-KTE"), 4, stackView}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto list = loadFrom(c.dir);
        EXPECT_EQ(summaries(list), builtIn);
        for (const auto& descriptor : list) {
            // Built-in types carry no shortcuts.
            EXPECT_TRUE(descriptor->shortcuts.empty());
        }
    }
}

// The stack view shows nothing of a 517-QLM: a file that still names it
// as a 517-QLM's home page sends the module to the 517-QLM's own pages.
// Other home pages, and the 507-KTE's, stay as the file gives them.
TEST(ModuleDescriptors, AnOldQlmHomePageIsSentOnToTheQlmPages) {
    // The third module keeps its own home page even though it has type 3. The fourth names no
    // type, yet still ends up with type 3 and the 517-QLM home page.
    const std::vector<Summary> expected{
        {QStringLiteral("517-QLM"), 3, qlmHome},
        {QStringLiteral("507-KTE"), 4, stackView},
        {QStringLiteral("517-QLM (own page)"), 3,
         QStringLiteral("qrc:/html/507-KTE/advanced.html")},
        {QStringLiteral("517-QLM (no type)"), 3, qlmHome},
    };
    EXPECT_EQ(summaries(loadFrom(descriptorDir("old-qlm-home"))), expected);
}

// The file the program installs agrees with the built-in types.
TEST(ModuleDescriptors, InstalledFileMatchesTheBuiltInTypes) {
    ModuleDescriptor::List builtIn;
    ModuleDescriptor::addBuiltInDescriptors(builtIn);
    // The path climbs from the fixtures folder into the application's source folder. This ties the
    // shipped descriptor file to addBuiltInDescriptors, so a change to either must be made in
    // both.
    EXPECT_EQ(summaries(loadFrom(QStringLiteral(TAVIK_FIXTURES_DIR "/../../src/app"))),
              summaries(builtIn));
}

TEST(ModuleDescriptors, EmptyModulesElementOffersNoTypes) {
    // Unlike a file with no top-level element, a well-formed but empty element is taken as it is
    // and gives no built-in fallback.
    EXPECT_TRUE(loadFrom(descriptorDir("empty")).empty());
}

TEST(ModuleDescriptors, LoadingAddsToTheGivenList) {
    ModuleDescriptor::List list;
    ModuleDescriptor::addBuiltInDescriptors(list);
    ModuleDescriptor::loadDescriptors(list, descriptorDir("two-kte"));
    // Loading appends rather than replaces: 2 built-in types plus the 2 modules from the file make
    // 4, and the file's modules come last.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.back()->name, QStringLiteral("507-KTE (second)"));
}

TEST(ModuleDescriptors, TypeIsAWholeNumberOrThree) {
    const auto list = loadFrom(descriptorDir("types"));
    // Only a type read as a whole number is kept. Missing, empty, fractional or letter-suffixed
    // values all become 3, and "spaced" still yields 4.
    const std::vector<std::pair<std::string, int>> expected{
        {"missing", 3}, {"four", 4},     {"spaced", 4}, {"trailing letter", 3},
        {"empty", 3},   {"fraction", 3}, {"three", 3}};
    std::vector<std::pair<std::string, int>> found;
    for (const auto& descriptor : list) {
        found.emplace_back(descriptor->name.toStdString(), descriptor->deviceType);
    }
    EXPECT_EQ(found, expected);
}

TEST(ModuleDescriptors, FileContentAndPaths) {
    const QString dir = descriptorDir("good");
    const auto list = loadFrom(dir);

    // Comments, attributes and other elements are no module types.
    ASSERT_EQ(list.size(), 2u);
    const auto& kte = *list.front();
    const auto& qlm = *list.back();

    EXPECT_EQ(kte.name, QStringLiteral("507-KTE"));
    EXPECT_EQ(kte.deviceType, 4);
    EXPECT_EQ(kte.homepage, stackView) << "a resource address stays as it is";
    // "icons/507-KTE.png" is found beside the (stand-in) executable.
    EXPECT_FALSE(kte.image.isNull());
    // The 4 by 3 size shows that the icon file itself was decoded, not just located.
    EXPECT_EQ(kte.image.size(), QSize(4, 3));

    ASSERT_EQ(kte.shortcuts.size(), 2u);
    EXPECT_EQ(kte.shortcuts[0].name, QStringLiteral("Motherboard"));
    // A relative shortcut page and icon are resolved against the descriptor file's folder. The
    // absolute path and the qrc: address in the second shortcut are kept as given.
    EXPECT_EQ(kte.shortcuts[0].url, dir + QStringLiteral("/pages/motherboard.html"));
    EXPECT_EQ(kte.shortcuts[0].image, dir + QStringLiteral("/icons/motherboard.png"));
    EXPECT_EQ(kte.shortcuts[1].name, QStringLiteral("Manual"));
    EXPECT_EQ(kte.shortcuts[1].url, QStringLiteral("/usr/share/doc/tavik/manual.html"));
    EXPECT_EQ(kte.shortcuts[1].image, QStringLiteral("qrc:/icons/manual.png"));

    EXPECT_EQ(qlm.name, QStringLiteral("517-QLM"));
    EXPECT_EQ(qlm.deviceType, 3);
    // The 517-QLM's relative home page is likewise joined to the fixture folder.
    EXPECT_EQ(qlm.homepage, dir + QStringLiteral("/pages/517-home.html"));
    EXPECT_TRUE(qlm.image.isNull()) << "an image that cannot be loaded";
    EXPECT_TRUE(qlm.shortcuts.empty());
}

// An installed program keeps the file in its data folder, beside "bin"
// ("/usr/share/tavik-diagnostics" for "/usr/bin"); a file beside the
// executable still comes first.
TEST(ModuleDescriptors, InstalledDataFolderWhenNoneBesideTheExecutable) {
    // ASSERT_TRUE inside this lambda leaves only the lambda on failure; the test case carries on.
    // The written file holds one module of type 4 whose home page is the relative "home.html".
    const auto write = [](const QString& dir, const char* name) {
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile file(dir + QStringLiteral("/moduledescriptors.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArrayLiteral("<modules><module><name>") + name +
                   QByteArrayLiteral("</name><homepage>home.html</homepage><type>4</type>"
                                     "</module></modules>"));
    };
    struct Case {
        const char* label;
        bool besideProgram;
        bool inDataFolder;
        // "bin" and "data" are placeholders, replaced below once the per-case temporary paths are
        // known.
        std::vector<Summary> expected;  // home pages relative to "bin" or "data"
    };
    const std::vector<Summary> builtIn{{QStringLiteral("517-QLM"), 3, qlmHome},
                                       {QStringLiteral("507-KTE"), 4, stackView}};
    const Case cases[] = {
        {"only in the data folder", false, true, {{QStringLiteral("installed"), 4, QStringLiteral("data")}}},
        {"in both", true, true, {{QStringLiteral("beside"), 4, QStringLiteral("bin")}}},
        {"nowhere", false, false, builtIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh temporary root for each case keeps one case's files from being seen by the next.
        QTemporaryDir root;
        const QString bin = root.path() + QStringLiteral("/usr/bin");
        const QString data = root.path() + QStringLiteral("/usr/share/tavik-diagnostics");
        // The bin folder always exists, because loading starts from it. The data folder is only
        // created when a case writes a file there.
        ASSERT_TRUE(QDir().mkpath(bin));
        if (c.besideProgram) write(bin, "beside");
        if (c.inDataFolder) write(data, "installed");

        std::vector<Summary> expected = c.expected;
        for (auto& e : expected) {
            // Relative paths in the file are taken from the file's own folder.
            if (e.homepage == QLatin1String("bin")) e.homepage = bin + QStringLiteral("/home.html");
            if (e.homepage == QLatin1String("data")) e.homepage = data + QStringLiteral("/home.html");
        }
        // Loading from bin alone must find the data folder's file by itself, through its place
        // beside bin under the same root.
        EXPECT_EQ(summaries(loadFrom(bin)), expected);
    }
}

TEST(ModuleDescriptors, ResolvingPaths) {
    // The results show resolvePath joins a relative path to the application folder with a single
    // "/" and does not collapse "..".
    const QString app = QStringLiteral("/opt/tavik/bin");
    struct Case {
        QString path;
        QString resolved;
    };
    const Case cases[] = {
        {QStringLiteral("qrc:/html/507-KTE/stack-view.html"),
         QStringLiteral("qrc:/html/507-KTE/stack-view.html")},
        {QStringLiteral("qrc:icons/x.png"), QStringLiteral("qrc:icons/x.png")},
        {QStringLiteral("icons/507-KTE.png"), QStringLiteral("/opt/tavik/bin/icons/507-KTE.png")},
        {QStringLiteral("../share/page.html"), QStringLiteral("/opt/tavik/bin/../share/page.html")},
        {QString(), QStringLiteral("/opt/tavik/bin/")},
        {QStringLiteral("/usr/share/tavik/x.png"), QStringLiteral("/usr/share/tavik/x.png")},
        {QStringLiteral(":/icons/507-KTE.png"), QStringLiteral(":/icons/507-KTE.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ModuleDescriptor::resolvePath(c.path, app), c.resolved);
    }
}

}  // namespace
}  // namespace ModulesTest
