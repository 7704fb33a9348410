#pragma once

#include <QString>
#include <boost/property_tree/ptree_fwd.hpp>

// What the project manager needs from whoever holds the project's content
// (the main window): AppProjects knows files, not what is inside them.
class IAppSaveObject {
public:
    virtual ~IAppSaveObject() = default;

    // Fills the tree's child "project" (already present and empty). False
    // when anything failed; nothing may be thrown.
    virtual bool writeProject(boost::property_tree::ptree& tree) = 0;
    // Replaces the current project with the one in the tree's child
    // "project". False when there is none or its content is rejected.
    virtual bool readProject(const boost::property_tree::ptree& tree) = 0;
    // Starts an empty project: default settings, no modules, no title.
    virtual void clearProject() = 0;
    // The project's file name, or empty for a project never saved by name.
    virtual void setProjectTitle(const QString& name) = 0;
    // Whether readProject would take the tree's project, decided before
    // anything of the project in use is touched: empty when it would, else
    // the reason in words for the user. The default takes every tree.
    [[nodiscard]] virtual QString checkProject(const boost::property_tree::ptree& tree) const {
        static_cast<void>(tree);
        return QString();
    }

protected:
    IAppSaveObject() = default;
    IAppSaveObject(const IAppSaveObject&) = default;
    IAppSaveObject& operator=(const IAppSaveObject&) = default;
};
