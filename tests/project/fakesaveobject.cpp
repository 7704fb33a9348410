/*
 * A fake save object for the project tests that writes its module list and project settings into
 * the "project" node of a property tree, and reads them back under the same names. writeProject
 * and readProject share that layout, so a tree written by one is read by the other. The public
 * fields script how a call behaves (failWrite, rejectReason) and record what happened to it
 * (reads, clears, titles).
 */
#include "fakesaveobject.h"

#include <boost/property_tree/ptree.hpp>
#include <ostream>

namespace pt = boost::property_tree;

namespace ProjectTests {

// Lets GoogleTest print a module in failure messages, as {type id port "name"}.
void PrintTo(const FakeModule& module, std::ostream* out) {
    *out << '{' << module.type << ' ' << module.id << ' ' << module.port << " \"" << module.name
         << "\"}";
}

// The tree must already hold a "project" child, since get_child throws when the path is absent;
// with failWrite set it returns false before touching the tree.
bool FakeSaveObject::writeProject(pt::ptree& tree) {
    if (failWrite) return false;
    pt::ptree& project = tree.get_child("project");
    pt::ptree list;
    for (const FakeModule& module : modules) {
        pt::ptree node;
        node.put("type", module.type);
        node.put("id", module.id);
        node.put("port", module.port);
        node.put("name", module.name);
        list.add_child("module", node);
    }
    // The modules go in before the settings, so the settings node is written after them.
    project.add_child("modules", list);
    return settings.writeSettings(project);
}

bool FakeSaveObject::readProject(const pt::ptree& tree) {
    // Counted before any check, so failed reads are counted too.
    ++reads;
    const auto project = tree.find("project");
    if (project == tree.not_found()) return false;
    std::vector<FakeModule> loaded;
    if (const auto list = project->second.get_child_optional("modules")) {
        for (const auto& [name, node] : *list) {
            // Children under any other name are skipped.
            if (name != "module") continue;
            const auto type = node.get_optional<std::string>("type");
            const auto id = node.get_optional<int>("id");
            // Returning here leaves `modules` as it was, because only the local list has been
            // filled so far.
            if (!type || !id) return false;
            loaded.push_back(
                {*type, *id, node.get("port", std::string()), node.get("name", std::string())});
        }
    }
    // A file without a "modules" node yields an empty module list.
    modules = loaded;
    return settings.readSettings(project->second);
}

void FakeSaveObject::clearProject() {
    ++clears;
    settings.reset();
    modules.clear();
    setProjectTitle(QString());
}

void FakeSaveObject::setProjectTitle(const QString& name) {
    titles.push_back(name);
}

QString FakeSaveObject::checkProject(const pt::ptree&) const {
    return rejectReason;
}

}  // namespace ProjectTests
