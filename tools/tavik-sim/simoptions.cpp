/*
 * Turns the command line into a SimOptions or stops the program. boost::program_options binds most
 * options straight into fields or local strings. Those strings are then checked one by one and
 * mapped onto enums, bools and BoardConfig members. Every failure returns through usageError with
 * exit code 2, and --help returns at once with exit code 0. Each fault option collects all its
 * occurrences into a per-fault vector, and those texts become FaultTriggers only after every other
 * check has passed.
 */
#include "simoptions.h"

#include <tuple>

#include <boost/program_options.hpp>

namespace po = boost::program_options;

namespace sim {

namespace {

// Printed ahead of the generated option table.
const char* const Usage = R"(Usage: tavik-sim [options]

Plays a board on a pseudo-terminal, published as COM<n> in the port
directory (TAVIK_PORT_DIR, else $XDG_RUNTIME_DIR/tavik/ports, else
/tmp/tavik-<uid>/ports). When ready it prints one line on stdout:
  tavik-sim: 507-KTE on COM7 (/dev/pts/3)
SIGINT or SIGTERM end it and remove its own entry.
)";

// Printed after the option table, since the fault options' help there says only WHEN.
const char* const FaultHelp = R"(
Fault triggers (WHEN), each fault option may be given several times:
  p=X               each command with probability X (0..1), see --seed
  every=N           commands N, 2N, 3N, ... (every non-empty line counts)
  at=N[,N...]       those commands, counted from 1
  time=MS[,MS...]   at those moments, ms after the start
  period=MS         every MS ms after the start
Spells (--silent, --vanish) start at the trigger; the reply faults strike
the triggering command (or, for time triggers, the next one).
  silent    the board ignores every command for --silent-ms (no echo)
  late      the reply (after the echo) comes --late-ms late
  garbage   --garbage-bytes random bytes in place of the reply, or before
            it with --garbage-mode before
  no-prompt the reply lacks its prompt
  drop      the command is lost: nothing at all comes back
  vanish    the port entry disappears and the pseudo-terminal closes (open
            descriptors see a hang-up), for --vanish-ms; then a new
            pseudo-terminal is published under the same name
  split     echo and reply go out one byte per write, --split-gap-us apart

Runtime control:
  SIGUSR1   vanish until the next SIGUSR1, then come back
  SIGUSR2   start a silent spell until the next SIGUSR2
  --control PATH creates a FIFO there; write one command per line:
    silent on|off|MS    start (until off, or for MS ms) or end a spell
    vanish [MS]         vanish until 'return' (or for MS ms)
    return              come back now
    late|garbage|noprompt|drop|split [N]   spoil the next N replies (default 1)
    clear               forget spoiled replies armed so far, end silence
    echo on|off         echo commands or not
    link up|down        the fibre link; down: far pages read as zeros
                        (507-KTV2: cage A, 507-XFP: the XFP loses light)
    set PP RR VV...     write registers directly, read-only ones too (hex)
    turnaround          (with --turnaround) report the turnaround so far on
                        stdout and start counting afresh
    sfp near|far rx|tx|temp|vcc|bias VALUE
                        an SFP's live value in dBm, C, V or mA (507-KTE)
    sfp near|far vendor|part|serial TEXT
                        an SFP's identification (507-KTE)
    stack TEXT          another board pair with this stack (507-KTE; its
                        registers start afresh), e.g. while vanished
  Each control line is acknowledged on stdout, after it has taken effect:
    tavik-sim: control: <line>      or   tavik-sim: control error: <why>
  Vanishing and coming back are announced on stdout:
    tavik-sim: COM7 vanished        tavik-sim: COM7 back (/dev/pts/4)
  With --verbose every command and what became of it goes to stderr:
    tavik-sim: COM7 < v 42 00 0100 : COMMAND SUCCESSFUL
    tavik-sim: COM7 < v 42 00 0100 : silent
)";

// Leaves value untouched unless the text is exactly 'on' or 'off'.
bool parseOnOff(const std::string& text, bool& value) {
    if (text == "on")
        value = true;
    else if (text == "off")
        value = false;
    else
        return false;
    return true;
}

}  // namespace

std::optional<SimOptions> SimOptions::parse(int argc, const char* const* argv, std::ostream& out,
                                            std::ostream& err, int& exitCode) {
    // Each default_value below reads the field before parsing, so the struct's initializers become
    // the advertised defaults.
    SimOptions options;
    // Options whose fields are enums or bools are read into strings first and converted after the
    // checks.
    std::string type = "507";
    std::string stack = StackText::Default;
    std::string sfpCal = "internal";
    std::string cageA = "fitted";
    std::string cageB = "fitted";
    std::string echo = "on";
    std::string garbageMode = "instead";
    std::uint64_t seed = 0;
    // One vector per fault, indexed by the Fault enum. composing() lets an option given twice
    // append to the same vector instead of failing as a second occurrence.
    std::vector<std::string> rules[FaultCount];

    po::options_description general("Options");
    // clang-format off
    general.add_options()
        ("help,h", "show this help")
        ("port", po::value<int>(&options.port), "port number N, 1-254 (COM<N>); default: the lowest free one")
        ("type", po::value<std::string>(&type)->default_value(type), "board type: 507 (507-KTE), 517 (517-QLM), ktv2 (507-KTV2 media converter) "
            "or xfp (507-XFP media converter)")
        ("stack", po::value<std::string>(&stack)->default_value(stack),
            "507-KTE stack text: 16 digits, near MS1-4, near LS1-4, far MS1-4, far LS1-4; "
            "0 none, 1 EX, 2 VDX (MS only), 3 DX (LS only)")
        ("sfp-cal", po::value<std::string>(&sfpCal)->default_value(sfpCal),
            "SFP diagnostics calibration: internal, external, or mixed (near internal, far external; "
            "on the 507-KTV2 cage A is near, cage B far)")
        ("cage-a", po::value<std::string>(&cageA)->default_value(cageA),
            "507-KTV2 SFP cage A: fitted or empty (an empty cage's reads fail with no data)")
        ("cage-b", po::value<std::string>(&cageB)->default_value(cageB), "507-KTV2 SFP cage B: fitted or empty")
        ("baud", po::value<unsigned>(&options.baud)->default_value(0), "pace output at 10 bit times a byte; 0: no pacing")
        ("echo", po::value<std::string>(&echo)->default_value(echo), "echo commands: on or off")
        ("verbose,v", po::bool_switch(&options.verbose), "log every command to stderr")
        ("exit-with-parent", po::bool_switch(&options.exitWithParent),
         "stop, as on SIGTERM, when the process that started the simulator dies")
        ("turnaround", po::bool_switch(&options.turnaround),
         "at exit, print how long the client took from the last byte of each reply to the "
         "first byte of its next command")
        ("control", po::value<std::string>(&options.controlPath), "create a control FIFO at PATH")
        ("seed", po::value<std::uint64_t>(&seed), "seed of the random faults (default: random, logged to stderr)")
        ("silent", po::value<std::vector<std::string>>(&rules[static_cast<int>(Fault::Silent)])->composing(), "silent spells: WHEN")
        ("silent-ms", po::value<unsigned>(&options.silentMs)->default_value(options.silentMs), "length of a silent spell")
        ("late", po::value<std::vector<std::string>>(&rules[static_cast<int>(Fault::Late)])->composing(), "late replies: WHEN")
        ("late-ms", po::value<unsigned>(&options.lateMs)->default_value(options.lateMs), "delay of a late reply")
        ("garbage", po::value<std::vector<std::string>>(&rules[static_cast<int>(Fault::Garbage)])->composing(), "garbage replies: WHEN")
        ("garbage-bytes", po::value<unsigned>(&options.garbageBytes)->default_value(options.garbageBytes), "bytes of garbage, 1-4096")
        ("garbage-mode", po::value<std::string>(&garbageMode)->default_value(garbageMode), "instead (of the reply) or before (it)")
        ("no-prompt", po::value<std::vector<std::string>>(&rules[static_cast<int>(Fault::NoPrompt)])->composing(), "replies without prompt: WHEN")
        ("drop", po::value<std::vector<std::string>>(&rules[static_cast<int>(Fault::Drop)])->composing(), "dropped replies: WHEN")
        ("vanish", po::value<std::vector<std::string>>(&rules[static_cast<int>(Fault::Vanish)])->composing(), "vanish from the port directory: WHEN")
        ("vanish-ms", po::value<unsigned>(&options.vanishMs)->default_value(options.vanishMs), "time away; 0: until told to return")
        ("split", po::value<std::vector<std::string>>(&rules[static_cast<int>(Fault::Split)])->composing(), "replies split into single bytes: WHEN")
        ("split-gap-us", po::value<unsigned>(&options.splitGapUs)->default_value(options.splitGapUs), "gap between the bytes of a split reply, 1-100000 us");
    // clang-format on

    auto usageError = [&](const std::string& message) -> std::optional<SimOptions> {
        // Usage errors go to err together with a pointer to --help.
        err << "tavik-sim: " << message << "\n(see tavik-sim --help)\n";
        exitCode = 2;
        return std::nullopt;
    };

    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(general).run(), vm);
        // notify() is the step that writes parsed values into the bound variables. Unknown options
        // and values that do not convert throw po::error here or in store().
        po::notify(vm);
    } catch (const po::error& e) {
        return usageError(e.what());
    }

    if (vm.count("help")) {
        // The order is the usage text, then the option table, then the fault and control help.
        out << Usage << '\n' << general << FaultHelp;
        exitCode = 0;
        return std::nullopt;
    }

    // --port has no default, so it is checked only when given; otherwise 0 stays, meaning the
    // lowest free number.
    if (vm.count("port") && (options.port < 1 || options.port > 254))
        return usageError("--port must be 1 to 254");
    const auto boardType = typeFromName(type);
    if (!boardType) return usageError("unknown board type '" + type + "'");
    options.board.type = *boardType;

    std::string why;
    // The text is parsed for every board type because the default must parse. Only an explicit
    // --stack is refused on other boards.
    const auto stackText = StackText::parse(stack, &why);
    if (!stackText) return usageError("--stack: " + why);
    // count() is always non-zero here because of default_value; defaulted() tells whether the user
    // actually gave the option.
    if (vm.count("stack") && !vm["stack"].defaulted() && *boardType != BoardType::Kte507)
        return usageError("--stack applies to the 507-KTE only");
    options.board.stack = *stackText;

    if (sfpCal == "internal" || sfpCal == "external") {
        const auto cal = sfpCal == "internal" ? SfpCalibration::Internal : SfpCalibration::External;
        options.board.nearCalibration = cal;
        options.board.farCalibration = cal;
    } else if (sfpCal == "mixed") {
        // Mixed means near internal and far external.
        options.board.nearCalibration = SfpCalibration::Internal;
        options.board.farCalibration = SfpCalibration::External;
    } else {
        return usageError("--sfp-cal must be internal, external or mixed");
    }

    // The tuples hold pointers, so writing through fitted reaches options.board and not a copy.
    for (const auto& [name, text, fitted] :
         {std::tuple{"--cage-a", &cageA, &options.board.cageAFitted},
          std::tuple{"--cage-b", &cageB, &options.board.cageBFitted}}) {
        if (*text != "fitted" && *text != "empty")
            return usageError(std::string(name) + " must be fitted or empty");
        *fitted = *text == "fitted";
        // name + 2 skips the leading '--', so '--cage-a' looks up 'cage-a'. Both options have
        // defaults, so the lookup finds them even when not given.
        if (!vm[name + 2].defaulted() && *boardType != BoardType::Ktv2507)
            return usageError(std::string(name) + " applies to the 507-KTV2 only");
    }

    if (!parseOnOff(echo, options.echo)) return usageError("--echo must be on or off");
    if (garbageMode == "instead")
        options.garbageMode = GarbageMode::Instead;
    else if (garbageMode == "before")
        options.garbageMode = GarbageMode::Before;
    else
        return usageError("--garbage-mode must be instead or before");
    if (options.garbageBytes < 1 || options.garbageBytes > 4096)
        return usageError("--garbage-bytes must be 1 to 4096");
    if (options.splitGapUs < 1 || options.splitGapUs > 100000)
        return usageError("--split-gap-us must be 1 to 100000");
    // Zero still passes and means no pacing.
    if (options.baud > 4000000) return usageError("--baud is beyond any serial adapter");
    // Without --seed the optional stays empty.
    if (vm.count("seed")) options.seed = seed;

    // Rules end up grouped by fault in enum order and, within one fault, in command-line order.
    for (std::size_t i = 0; i < FaultCount; ++i) {
        for (const std::string& text : rules[i]) {
            auto trigger = FaultTrigger::parse(text, &why);
            if (!trigger)
                return usageError(std::string("--") +
                                  (static_cast<Fault>(i) == Fault::NoPrompt
                                       ? "no-prompt"
                                       : faultName(static_cast<Fault>(i))) +
                                  " " + why);
            options.faultRules.emplace_back(static_cast<Fault>(i), std::move(*trigger));
        }
    }
    return options;
}

}  // namespace sim
