#pragma once

#include <QObject>
#include <boost/property_tree/ptree_fwd.hpp>

// The preferences that travel with a project file rather than with the user
// or a module: whether the pages may play sounds.
class ProjectSettings : public QObject {
    Q_OBJECT

public:
    explicit ProjectSettings(QObject* parent = nullptr);

    void setSoundEnabled(bool enabled);
    bool soundEnabled() const { return sound_; }

    // Adds the section "project_settings" to the given "project" node.
    // Always true.
    bool writeSettings(boost::property_tree::ptree& project) const;
    // Reads the section from the given "project" node. A missing section or
    // a value that is not a boolean leaves the preference as it is, so that
    // projects written before the preference existed still load. Always true.
    bool readSettings(const boost::property_tree::ptree& project);

signals:
    // Emitted whenever the preference changes value.
    void soundEnabledUpdate(bool enabled);

public slots:
    void reset();

private:
    bool sound_ = true;
};
