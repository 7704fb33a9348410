#pragma once

#include <QThread>

namespace gui {

// The thread on which the client handles the modules' requests: an event
// loop, idle until queued calls arrive.
class ConsoleThread : public QThread {
    Q_OBJECT
protected:
    void run() override;
};

}  // namespace gui
