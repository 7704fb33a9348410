// The bridge on its own: the files by handle, the dialogs with their
// remembered directories, the message boxes, the texts the pages send for
// booleans and numbers, the refresh lists and the ports JSON.

#include "ui/htmlcomms.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "printers.h"

namespace UiTests {
namespace {

// Fixture: each test gets a fresh bridge wired to scripted desktop services. The dialogs settings
// group is cleared, so directories remembered in earlier runs do not leak in. The working
// directory moves into the temporary root, so any relative write would show in entries().
class HtmlCommsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        comms.setDesktopServices(services);
        QSettings().remove(QStringLiteral("dialogs"));
        previousDir = QDir::currentPath();
        // A stray relative write would land here, where the tests look.
        QDir::setCurrent(root.path());
    }
    void TearDown() override {
        QDir::setCurrent(previousDir);
        // Clears the global app-commands pointer, because tests point it at stack objects that end
        // with the test.
        setAppCommands(nullptr);
    }

    QString path(const QString& name) const { return root.filePath(name); }
    static QByteArray bytesOf(const QString& file) {
        QFile f(file);
        // Returns a marker instead of empty bytes when the file cannot be opened, so a missing
        // file never compares equal to an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    static void writeBytes(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList entries() const {
        // Hidden entries are listed too, so a stray dot-file would still fail an emptiness check.
        return QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir root;
    QString previousDir;
    std::shared_ptr<FakeDesktopServices> services = std::make_shared<FakeDesktopServices>();
    HtmlComms comms;
};

// ---- files by handle ---------------------------------------------------------

TEST_F(HtmlCommsTest, HandlesAreTheLowestFreeNumber) {
    struct Step {
        bool open;  // fopen of `name`, else fclose of `handle`
        QString name;
        int handle;  // the handle closed, or the one fopen must return
    };
    // Trace: a and b take 0 and 1; closing 0 frees it, so c reuses 0; d and e take 2 and 3;
    // closing 2 opens a gap, so f gets 2 and g gets 4.
    const std::vector<Step> steps = {
        {true, "a.log", 0}, {true, "b.log", 1}, {false, "", 0}, {true, "c.log", 0},
        {true, "d.log", 2}, {true, "e.log", 3}, {false, "", 2},  // {0, 1, 3} in use
        {true, "f.log", 2}, {true, "g.log", 4},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.open) {
            EXPECT_EQ(comms.fopen(path(step.name)), step.handle)
                << "step " << i << " " << step.name.toStdString();
        } else {
            comms.fclose(step.handle);
        }
    }
}

TEST_F(HtmlCommsTest, FopenEmptiesAnExistingFileAndWritesUtf8AsGiven) {
    // The file has content first, so the empty read after fopen shows that opening truncates it.
    writeBytes(path("clog.json"), "an older recording\r\n");
    const int handle = comms.fopen(path("clog.json"));
    ASSERT_EQ(handle, 0);
    EXPECT_EQ(bytesOf(path("clog.json")), QByteArray());

    EXPECT_TRUE(comms.fwrite(handle, QStringLiteral("{\"description\":\"header\"}\r\n")));
    // The expected bytes are compared exactly, so the non-ASCII text must arrive as plain UTF-8,
    // with the line ending untouched and nothing added before it.
    EXPECT_TRUE(comms.fwrite(handle, QStringLiteral("Gerätefach Ω")));
    comms.fclose(handle);
    const QByteArray expected =
        QByteArray("{\"description\":\"header\"}\r\n") + QStringLiteral("Gerätefach Ω").toUtf8();
    EXPECT_EQ(bytesOf(path("clog.json")), expected);
    // After fclose the handle is no longer valid; fwrite reports false and the file's bytes stay
    // as they were.
    EXPECT_FALSE(comms.fwrite(handle, QStringLiteral("after close")));
    EXPECT_EQ(bytesOf(path("clog.json")), expected);
}

TEST_F(HtmlCommsTest, UnknownHandlesWriteNothing) {
    EXPECT_FALSE(comms.fwrite(7, QStringLiteral("x")));
    EXPECT_FALSE(comms.fwrite(-1, QStringLiteral("x")));
    // Closing an unknown or negative handle must do nothing, and nothing may be created in the
    // root.
    comms.fclose(7);
    comms.fclose(-1);
    EXPECT_EQ(entries(), QStringList());
}

TEST_F(HtmlCommsTest, FilesStillOpenAreWrittenOutWhenTheBridgeGoes) {
    // The bridge lives on the heap so that reset() can destroy it mid-test.
    auto bridge = std::make_unique<HtmlComms>();
    const int handle = bridge->fopen(path("left-open.json"));
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(bridge->fwrite(handle, QStringLiteral("delta\r\n")));
    // Destroying the bridge with the handle still open must leave the written bytes in the file,
    // which is read back only after this point.
    bridge.reset();
    EXPECT_EQ(bytesOf(path("left-open.json")), QByteArray("delta\r\n"));
}

TEST_F(HtmlCommsTest, FailedOpensGiveMinusOneAndTakeNoHandle) {
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("folder")));
    const QStringList paths = {
        QString(),                         // nothing chosen
        QStringLiteral("relative.log"),    // would land in the working directory
        path("folder"),                    // a directory
        path("missing/folder/clog.json"),  // a folder that does not exist
    };
    for (const QString& p : paths) {
        EXPECT_EQ(comms.fopen(p), -1) << p.toStdString();
    }
    // None of the failed opens may leave anything behind; only the directory made above remains.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("folder")});
    // Handle 0 is still free after four failures, so a failed open uses up no handle number.
    EXPECT_EQ(comms.fopen(path("first.log")), 0);
}

// The largest file this process may write is lowered, so a write fails as
// on a full disk whoever runs the test, root included. The signal the
// kernel adds to the error would end the process; it is ignored meanwhile.
TEST_F(HtmlCommsTest, WriteThatDoesNotFitIsReportedAndKeepsWhatWasWritten) {
    const int handle = comms.fopen(path("clog.json"));
    ASSERT_EQ(handle, 0);
    // Each record is 1000 'r's plus CR LF: 1002 characters and, being ASCII, 1002 bytes.
    const QString record = QString(1000, QLatin1Char('r')) + QStringLiteral("\r\n");
    bool fitted = false;
    bool overflowed = true;
    {
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // SIGXFSZ is ignored before the limit is lowered; otherwise the first write past the limit
        // would end the test process.
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // With a 2500-byte limit, two records (2004 bytes) fit, while a third would reach 3006
        // bytes and crosses the limit.
        lowered.rlim_cur = 2500;
        setrlimit(RLIMIT_FSIZE, &lowered);
        fitted = comms.fwrite(handle, record) && comms.fwrite(handle, record);
        overflowed = comms.fwrite(handle, record);
        // The limit and the previous handler are restored before any assertion, so later writes in
        // this process are not limited.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    EXPECT_TRUE(fitted);
    EXPECT_FALSE(overflowed) << "a record that did not fit was reported written";
    // Both records that fitted are on disk before the handle is closed.
    EXPECT_EQ(bytesOf(path("clog.json")).left(2 * 1002), (record + record).toUtf8());
    comms.fclose(handle);
    // The next open gets 0, which shows that fclose freed the handle even after the failed write.
    EXPECT_EQ(comms.fopen(path("next.json")), 0) << "the handle was released";
}

// ---- dialogs -------------------------------------------------------------------

TEST_F(HtmlCommsTest, FileDialogsStartInTheRememberedDirectory) {
    // Documents is the start directory whenever no directory is given and nothing is remembered
    // for the key.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("logs")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("elsewhere")));
    const QString logs = path("logs");
    const QString sep = QDir::separator();

    struct Step {
        bool save;
        QString dir;
        QString key;
        QString answer;  // empty: the user cancels
        QString expectedStart;
    };
    // Trace: step 0 starts in documents and remembers logs; step 1 joins the bare name onto logs;
    // step 2 cancels, so logs stays; step 3 uses another key with nothing stored; step 4's
    // explicit directory wins, and choosing a file there replaces logs with elsewhere; step 6 has
    // no key, starts in documents and stores nothing, so step 7 still sees elsewhere.
    const std::vector<Step> steps = {
        {true, "", "logging", logs + "/clog.json", documents},
        {true, "snap.json", "logging", logs + "/snap.json", logs + sep + "snap.json"},
        {false, "", "logging", "", logs},  // cancelled: remembers nothing
        {false, "", "other", "", documents},
        {false, path("elsewhere"), "logging", path("elsewhere") + "/cfg.json", path("elsewhere")},
        {false, "", "logging", "", path("elsewhere")},
        {true, "", "", logs + "/unkeyed.json", documents},  // no key: nothing remembered
        {true, "", "logging", "", path("elsewhere")},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // Each step queues one answer for the one dialog its call must show; the size check below
        // catches a missing or second dialog.
        services->fileAnswers.push_back(step.answer);
        const QString caption = QStringLiteral("caption %1").arg(i);
        const QString filter = QStringLiteral("507-X Register Data (*.json)");
        const QString chosen = step.save
                                   ? comms.save_file_dialog(caption, filter, step.dir, step.key)
                                   : comms.open_file_dialog(caption, filter, step.dir, step.key);
        EXPECT_EQ(chosen, step.answer) << "step " << i;
        ASSERT_EQ(services->dialogs.size(), i + 1);
        const auto& shown = services->dialogs.back();
        EXPECT_EQ(shown.save, step.save) << "step " << i;
        EXPECT_EQ(shown.caption, caption) << "step " << i;
        EXPECT_EQ(shown.filter, filter) << "step " << i;
        EXPECT_EQ(shown.directory, step.expectedStart) << "step " << i;
    }
    // What is stored is the directory of the last file chosen under the key, not the file path.
    EXPECT_EQ(QSettings().value(QStringLiteral("dialogs/logging")).toString(), path("elsewhere"));
    // A cancelled dialog under a new key writes no entry at all.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("dialogs/other")));
}

TEST_F(HtmlCommsTest, GetTextFileReadsUtf8AndAlwaysNamesThePath) {
    writeBytes(path("config.json"), QStringLiteral("{\"data\":\"Ω\"}").toUtf8());
    struct Case {
        QString answer;
        QString content;
    };
    const std::vector<Case> cases = {
        {path("config.json"), QStringLiteral("{\"data\":\"Ω\"}")},
        {QString(), QString()},          // cancelled
        {path("gone.json"), QString()},  // cannot be opened
    };
    for (const Case& c : cases) {
        QStringList names;
        // The connection is made per case and removed at its end, so `names` holds only this
        // call's emissions.
        auto connection = QObject::connect(&comms, &HtmlComms::updateFileName,
                                           [&names](const QString& name) { names << name; });
        services->fileAnswers.push_back(c.answer);
        EXPECT_EQ(comms.get_text_file("Load", "(*.json)", "", "logging"), c.content)
            << c.answer.toStdString();
        // The file name is emitted exactly once, even when the user cancels (an empty name) or the
        // file cannot be read; in both cases the content returned is empty.
        EXPECT_EQ(names, QStringList{c.answer});
        QObject::disconnect(connection);
    }
}

TEST_F(HtmlCommsTest, MessageBoxesAnswerInTextOverTheMainWindow) {
    QWidget mainWindow;
    // The fake's window is what dialogParent reports, the default parent for boxes.
    FakeAppCommands app;
    app.window = &mainWindow;
    setAppCommands(&app);

    services->confirmAnswer = true;
    // Answers come back as the texts "true" and "false", not as booleans; an alert answers "true".
    EXPECT_EQ(comms.confirm_dialog("SAVE SETTINGS", "Are you sure?"), "true");
    services->confirmAnswer = false;
    EXPECT_EQ(comms.confirm_dialog("RESET STATISTICS", "Are you sure?"), "false");
    EXPECT_EQ(comms.alert_dialog("ERROR", "Recording is already active"), "true");

    QWidget given;
    // A parent set here replaces the main window for later boxes, as boxes[3] shows.
    comms.setDialogParent(&given);
    EXPECT_EQ(comms.alert_dialog("ERROR", "again"), "true");

    ASSERT_EQ(services->boxes.size(), 4u);
    EXPECT_TRUE(services->boxes[0].confirm);
    EXPECT_EQ(services->boxes[0].title, "SAVE SETTINGS");
    EXPECT_EQ(services->boxes[0].text, "Are you sure?");
    EXPECT_FALSE(services->boxes[2].confirm);
    EXPECT_EQ(services->boxes[2].text, "Recording is already active");
    EXPECT_EQ(services->boxes[0].parent, &mainWindow);
    EXPECT_EQ(services->boxes[2].parent, &mainWindow);
    EXPECT_EQ(services->boxes[3].parent, &given);
}

TEST_F(HtmlCommsTest, ShowDirectoryOpensTheFolderOfAFile) {
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("logs")));
    writeBytes(path("logs/clog.json"), "x");
    // A file argument opens its folder by canonical path, while a directory argument is passed on
    // as given (folders[1]).
    const QString canonicalLogs = QDir(path("logs")).canonicalPath();
    comms.show_directory(path("logs/clog.json"));
    comms.show_directory(path("logs"));
    // An empty path opens nothing, so only two folders are recorded.
    comms.show_directory(QString());
    ASSERT_EQ(services->folders.size(), 2u);
    EXPECT_EQ(services->folders[0], QUrl::fromLocalFile(canonicalLogs));
    EXPECT_EQ(services->folders[1], QUrl::fromLocalFile(path("logs")));
}

// ---- texts from the pages ------------------------------------------------------

TEST_F(HtmlCommsTest, BooleanTextsInAnyCase) {
    FakeAppCommands app;
    setAppCommands(&app);
    // Letter case does not matter, but a leading space, "1", "yes" or empty text reads as false.
    const std::vector<std::pair<QString, bool>> cases = {
        {"true", true},   {"TRUE", true}, {"True", true}, {"tRuE", true}, {"false", false},
        {"False", false}, {"yes", false}, {"1", false},   {"", false},    {" true", false},
    };
    for (const auto& [text, expected] : cases) {
        app.calls.clear();
        app.soundSettings.clear();
        // Both calls parse the same text, so one case checks save_project and update_sound_enabled
        // together.
        comms.save_project(text);
        comms.update_sound_enabled(text);
        EXPECT_EQ(app.calls, QStringList{expected ? "save true" : "save false"})
            << text.toStdString();
        EXPECT_EQ(app.soundSettings, std::vector<bool>{expected}) << text.toStdString();
    }
}

TEST_F(HtmlCommsTest, ApplicationCommandsReachTheMainWindow) {
    FakeAppCommands app;
    setAppCommands(&app);
    comms.new_project();
    comms.open_project();
    comms.save_project_as();
    comms.exit_application();
    EXPECT_EQ(app.calls, (QStringList{"new", "open", "save-as", "close"}));

    QStringList sent;
    QObject::connect(&comms, &HtmlComms::sound_enabled,
                     [&sent](const QString& text) { sent << text; });
    // The sound state goes out as capitalised "True" or "False", and as "False" once no main
    // window is set.
    app.sound = true;
    comms.sendSoundEnabled();
    app.sound = false;
    comms.sendSoundEnabled();
    setAppCommands(nullptr);
    comms.sendSoundEnabled();
    // Without a main window the commands go nowhere and nothing breaks.
    comms.new_project();
    comms.exit_application();
    EXPECT_EQ(sent, (QStringList{"True", "False", "False"}));
    // Still four calls: the commands sent after the main window was unset reached no fake.
    EXPECT_EQ(app.calls.size(), 4);
}

// Text that is no number is refused with a message and never reaches the
// module as a rate of 0; a number goes on, for the module to judge.
TEST_F(HtmlCommsTest, BaudRateTextsInBaseTen) {
    struct Case {
        QString text;
        std::vector<int> sent;
    };
    // Base ten only, with surrounding spaces trimmed: "96OO" (letters O) and "0x10" are refused,
    // while "0" is a number and is passed on.
    const Case cases[] = {
        {"115200", {115200}}, {"9600", {9600}}, {" 57600 ", {57600}},
        {"0", {0}},           {"x", {}},        {"", {}},
        {"96OO", {}},         {"0x10", {}},
    };
    std::vector<int> sent;
    QStringList messages;
    QObject::connect(&comms, &HtmlComms::portBaudRate, [&sent](int rate) { sent.push_back(rate); });
    QObject::connect(&comms, &HtmlComms::info_msg,
                     [&messages](const QString& text) { messages << text; });
    for (const auto& c : cases) {
        sent.clear();
        messages.clear();
        comms.update_port_baudrate(c.text);
        EXPECT_EQ(sent, c.sent) << c.text.toStdString();
        // The refusal quotes the text exactly as received, spaces included.
        const QStringList refusal{"\"" + c.text +
                                  "\" is not a baud rate; the port keeps its rate."};
        EXPECT_EQ(messages, c.sent.empty() ? refusal : QStringList()) << c.text.toStdString();
    }
}

TEST_F(HtmlCommsTest, SettingsMenuCommandsReachTheMainWindow) {
    FakeAppCommands app;
    // One path holds a space, which checks that the path reaches the recent command whole.
    app.recent = QStringList{"/home/tech/site-a.tdp", "/home/tech/site b.tdp"};
    setAppCommands(&app);
    EXPECT_EQ(comms.recent_projects(), app.recent);
    comms.open_recent_project("/home/tech/site b.tdp");
    comms.save_project_file();
    comms.add_modules();
    comms.show_help_manual();
    comms.show_about();
    EXPECT_EQ(app.calls, (QStringList{"recent /home/tech/site b.tdp", "save-file", "add-modules",
                                      "help", "about"}));

    // Without a main window: nothing, and nothing breaks.
    setAppCommands(nullptr);
    EXPECT_EQ(comms.recent_projects(), QStringList());
    comms.add_modules();
    // Without a main window, remove_module answers the text "false" and the recent list comes back
    // empty.
    EXPECT_EQ(comms.remove_module(), "false");
    EXPECT_EQ(app.calls.size(), 5);
}

TEST_F(HtmlCommsTest, RefreshListsSplitAtTheirSeparator) {
    using List = std::vector<std::string>;
    struct Case {
        bool mediaConverter;
        QString text;
        List expected;
    };
    // Comma lists split on commas and drop empty items, so ",," and a trailing comma add nothing.
    // The media-converter form splits on q instead, so commas inside a command survive, and a
    // leading or trailing q yields no empty item.
    const std::vector<Case> cases = {
        {false, "v 08 00\r\n,,v 09 00\r\n", {"v 08 00\r\n", "v 09 00\r\n"}},
        {false, "v 08 00\r\n,", {"v 08 00\r\n"}},
        {false, "", {}},
        {true, "r 1,2\r\nqs 3\r\n", {"r 1,2\r\n", "s 3\r\n"}},
        {true, "qqr 1,2\r\nq", {"r 1,2\r\n"}},
        {true, "", {}},
    };
    std::vector<List> sent;
    QObject::connect(&comms, &HtmlComms::startDataRefresh,
                     [&sent](const List& list) { sent.push_back(list); });
    for (const Case& c : cases) {
        sent.clear();
        if (c.mediaConverter) {
            comms.start_MediaConverter_data_refresh(c.text);
        } else {
            comms.start_data_refresh(c.text);
        }
        // There is one emission per call, even for empty text, which sends an empty list.
        EXPECT_EQ(sent, std::vector<List>{c.expected})
            << (c.mediaConverter ? "q-separated " : "comma-separated ") << c.text.toStdString();
    }
}

// ---- the ports JSON ----------------------------------------------------------------

TEST_F(HtmlCommsTest, PortsJsonIsTheTextThePagesParse) {
    struct Case {
        QStringList ports;
        QString selected;
        int rate;
        QString text;
    };
    // The third case puts a quote and a backslash into names; both must arrive escaped, so the
    // text still parses and round-trips.
    const std::vector<Case> cases = {
        {{}, "", 0, R"({"selected":"", "baudrate":"0", "ports":[]})"},
        {{"COM1", "COM3"},
         "COM3",
         115200,
         R"({"selected":"COM3", "baudrate":"115200", "ports":["COM1", "COM3"]})"},
        {{"<None>", "/dev/ttyUSB\"0", "back\\slash"},
         "/dev/ttyUSB\"0",
         9600,
         R"({"selected":"/dev/ttyUSB\"0", "baudrate":"9600", "ports":["<None>", "/dev/ttyUSB\"0", "back\\slash"]})"},
    };
    QStringList sent;
    QObject::connect(&comms, &HtmlComms::ports_updated,
                     [&sent](const QString& text) { sent << text; });
    for (const Case& c : cases) {
        sent.clear();
        // Each update emits exactly one ports_updated text; the baud rate is sent as a string, and
        // an empty port list is still sent.
        comms.on_portsUpdated(c.ports, c.selected, c.rate);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0], c.text);

        // Besides the exact text, the output is parsed back to show it is valid JSON holding the
        // same values.
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(sent[0].toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError)
            << sent[0].toStdString() << ": " << error.errorString().toStdString();
        const QJsonObject object = doc.object();
        EXPECT_EQ(object.value("selected").toString(), c.selected);
        EXPECT_EQ(object.value("baudrate").toString(), QString::number(c.rate));
        EXPECT_EQ(object.value("ports").toVariant().toStringList(), c.ports);
    }
}

// ---- executed commands ------------------------------------------------------------

TEST_F(HtmlCommsTest, OnlyTextWritesCountAsExecutedCommands) {
    std::string command = "v 08 00\r\n";
    std::int32_t rate = 9600;
    struct Case {
        tdi::UInt32 property;
        tdi::UInt32 size;
        void* value;
        QStringList expected;
    };
    // A command is emitted for PropWriteText with a std::string-sized, non-null value. Another
    // property, a size that does not match or a null value emits nothing.
    const std::vector<Case> cases = {
        {console::PropWriteText, sizeof(std::string), &command, {"v 08 00\r\n"}},
        {console::PropSelectPort, sizeof(std::string), &command, {}},
        {console::PropBaudRate, sizeof(rate), &rate, {}},
        {console::PropWriteText, sizeof(rate), &rate, {}},  // not the record it claims
        {console::PropWriteText, sizeof(std::string), nullptr, {}},
    };
    QStringList sent;
    QObject::connect(&comms, &HtmlComms::cmd_executed,
                     [&sent](const QString& text) { sent << text; });
    for (const Case& c : cases) {
        sent.clear();
        comms.onSetProperty(3, c.property, c.size, c.value);
        EXPECT_EQ(sent, c.expected) << "property " << c.property << " size " << c.size;
    }
}

}  // namespace
}  // namespace UiTests

namespace UiTests {
namespace {

// Pictures go through the same handles as text, as the bytes the base64
// text stands for; what is not base64 writes nothing.
TEST_F(HtmlCommsTest, Base64WritesTheBytesItEncodes) {
    const QString path = root.filePath(QStringLiteral("chart.png"));
    const int handle = comms.fopen(path);
    ASSERT_GE(handle, 0);
    // Ten bytes with an explicit length, so the embedded zero and the bytes above 127 are kept;
    // the file must end up holding exactly these.
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\xff", 10);
    struct Case {
        const char* name;
        int handle;
        QString data;
        bool written;
    };
    // Only the first case writes, so the refused cases must leave the file as that write left it.
    const Case cases[] = {
        {"bytes above 127 and a zero", handle, QString::fromLatin1(png.toBase64()), true},
        {"not base64", handle, QStringLiteral("not*base64!"), false},
        {"no such handle", handle + 5, QString::fromLatin1(png.toBase64()), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(comms.fwrite_base64(c.handle, c.data), c.written) << c.name;
    comms.fclose(handle);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);
}

// Identities are kept per project file and port in the settings, never in
// the project: another project, or another port, remembers its own.
TEST_F(HtmlCommsTest, BoardIdentitiesPerProjectAndPort) {
    // The boards group is cleared before and after, so identities from other runs or tests do not
    // show through.
    QSettings().remove(QStringLiteral("boards"));
    FakeAppCommands app;
    setAppCommands(&app);
    app.project = QStringLiteral("/site/a.tdp");
    comms.remember_board(QStringLiteral("COM7"), QStringLiteral("{\"stack\":\"1\"}"));
    comms.remember_board(QStringLiteral("COM8"), QStringLiteral("{\"stack\":\"2\"}"));
    app.project = QStringLiteral("/site/b.tdp");
    comms.remember_board(QStringLiteral("COM7"), QStringLiteral("{\"stack\":\"3\"}"));
    struct Case {
        const char* project;
        const char* port;
        const char* identity;
    };
    // A project or port with nothing stored gives an empty string, not another project's identity
    // for the same port.
    const Case cases[] = {
        {"/site/a.tdp", "COM7", "{\"stack\":\"1\"}"},
        {"/site/a.tdp", "COM8", "{\"stack\":\"2\"}"},
        {"/site/b.tdp", "COM7", "{\"stack\":\"3\"}"},
        {"/site/b.tdp", "COM8", ""},
        {"/site/c.tdp", "COM7", ""},
    };
    for (const Case& c : cases) {
        // The project is read from the app commands at each call, so changing app.project switches
        // which identities are seen.
        app.project = QString::fromUtf8(c.project);
        EXPECT_EQ(comms.remembered_board(QString::fromUtf8(c.port)), QString::fromUtf8(c.identity))
            << c.project << " " << c.port;
    }
    setAppCommands(nullptr);
    QSettings().remove(QStringLiteral("boards"));
}

// The history requests reach the module's slots and its answer comes back.
TEST_F(HtmlCommsTest, TrendRequestsReachTheModule) {
    QStringList samples;
    QObject::connect(&comms, &HtmlComms::trendSample, [&](const QString& s) { samples << s; });
    // trend_history returns the connected slot's return value, so the request text comes back
    // prefixed with "since ".
    QObject::connect(&comms, &HtmlComms::trendHistoryRequested,
                     [](const QString& since) { return QStringLiteral("since ") + since; });
    comms.add_trend_sample(QStringLiteral("{\"t\":1}"));
    EXPECT_EQ(samples, QStringList{QStringLiteral("{\"t\":1}")});
    EXPECT_EQ(comms.trend_history(QStringLiteral("42")), QStringLiteral("since 42"));
}

}  // namespace
}  // namespace UiTests
