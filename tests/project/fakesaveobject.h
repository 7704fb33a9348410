#pragma once

// Stands in for the main window: holds a small project (a list of modules
// and the project settings) and writes it into, and reads it from, the
// project tree the way the real window lays it out.

#include <QString>
#include <string>
#include <vector>

#include "project/iappsaveobject.h"
#include "project/projectsettings.h"

namespace ProjectTests {

struct FakeModule {
    std::string type;
    int id = 0;
    std::string port;
    std::string name;

    bool operator==(const FakeModule& other) const {
        return type == other.type && id == other.id && port == other.port && name == other.name;
    }
};

void PrintTo(const FakeModule& module, std::ostream* out);

class FakeSaveObject : public IAppSaveObject {
public:
    std::vector<FakeModule> modules;
    ProjectSettings settings;
    bool failWrite = false;  // writeProject reports failure
    QString rejectReason;    // checkProject's answer: non-empty refuses every file
    int reads = 0;           // readProject calls

    std::vector<QString> titles;  // every title shown, in order
    int clears = 0;

    QString lastTitle() const { return titles.empty() ? QString("<none>") : titles.back(); }

    bool writeProject(boost::property_tree::ptree& tree) override;
    // Takes the file's modules only when every one of them has a type and
    // a numeric identifier; otherwise the project is left as it was.
    bool readProject(const boost::property_tree::ptree& tree) override;
    void clearProject() override;
    void setProjectTitle(const QString& name) override;
    QString checkProject(const boost::property_tree::ptree& tree) const override;
};

}  // namespace ProjectTests
