// tavik-term: sends command lines to a module and prints each framed reply.
//
//   tavik-term [--type 507|517] [--baud RATE] [--timeout MS] PORT COMMAND...
//
// PORT is a COM<n> name (or a device path). Exit status 0 when every
// command was answered, 1 otherwise, 2 for a usage error.

#include <boost/program_options.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "replyclient.h"

namespace po = boost::program_options;

int main(int argc, char** argv) {
    std::string type = "507";
    unsigned baud = 115200;
    unsigned timeout = 2500;
    std::string port;
    std::vector<std::string> commands;

    po::options_description visible("Options");
    visible.add_options()("help,h", "show this help")(
        "type", po::value(&type)->default_value(type),
        "module type: 507 (507-KTE) or 517 (517-QLM)")(
        "baud", po::value(&baud)->default_value(baud), "baud rate")(
        "timeout", po::value(&timeout)->default_value(timeout), "reply time-out in ms");
    po::options_description hidden;
    // Hidden so they stay out of the help text; the positional map below fills them.
    hidden.add_options()("port", po::value(&port))("command", po::value(&commands));
    po::options_description all;
    all.add(visible).add(hidden);
    po::positional_options_description positional;
    // The first positional word is the port, and every later one (-1: no limit) is a command, sent
    // as it stands.
    positional.add("port", 1).add("command", -1);

    po::variables_map vm;
    try {
        // Parse errors, such as a non-numeric --baud, exit 2 before any port is opened.
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
                  vm);
        po::notify(vm);
    } catch (const po::error& e) {
        std::cerr << "tavik-term: " << e.what() << "\n";
        return 2;
    }
    // A missing port or command, or a type other than 507 or 517, prints the usage and exits 2;
    // --help exits 0.
    if (vm.count("help") || port.empty() || commands.empty() || (type != "507" && type != "517")) {
        std::cout << "usage: tavik-term [options] PORT COMMAND...\n" << visible;
        return vm.count("help") ? 0 : 2;
    }

    ReplyClient client;
    // The type goes to the client as 0 for 507 and 1 for 517.
    if (!client.open(port, baud, type == "507" ? 0 : 1)) {
        std::cerr << "tavik-term: " << client.error() << "\n";
        return 1;
    }
    int status = 0;
    // Commands run in order on one connection, each with the full time-out; an unanswered one sets
    // the status to 1, but the rest still run.
    for (const std::string& command : commands) {
        std::cout << "> " << command << "\n";
        const ReplyClient::Reply reply =
            client.execute(command, std::chrono::milliseconds(timeout));
        if (!reply.answered) {
            std::cout << "  (no reply within " << timeout << " ms)\n";
            status = 1;
            continue;
        }
        std::cout << "< " << reply.status << "\n< " << reply.data << "\n";
    }
    return status;
}
