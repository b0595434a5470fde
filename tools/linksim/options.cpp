// The command line of kovlan-linksim: its options, the usage and the help.
#include "tools/linksim/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/decimal.h"

namespace linksim {

// Turns the command line into the one global set of options that the rest of the program reads.
// main has it filled before the line is started, since the paths, the rate and the modem switch
// are all used from the first step on. Parsing takes one pass, checking each value as it is met,
// and then tests the combinations that no single option can decide. A bad option ends the process
// on the spot, so a return from the parser means that the required paths are there and the tests
// have passed.
Options options;

namespace {

// Goes to stderr after a bad option and to stdout ahead of the help, so a new option needs its
// place here as well as in HELP and in the parser.
const char USAGE[] =
    "usage: kovlan-linksim --a PATH --b PATH [--baud N] [--modem] [--noise BER]\n"
    "                      [--cut-after BYTES] [--stall MS --stall-every BYTES] [--delay MS]\n"
    "                      [--seed N] [--report] [--strict-rates] [--spin MS]\n"
    "       kovlan-linksim --loopback --a PATH [--baud N] [--noise BER] [--cut-after BYTES]\n"
    "                      [--stall MS --stall-every BYTES] [--delay MS] [--seed N] [--report] [--spin MS]\n"
    "       kovlan-linksim --help\n";

// Several figures in this text are set elsewhere and have to change together with it: the default
// rate in ParseOptions, the S7 and S12 defaults in Factory, the ready lines and exit statuses 0
// and 1 in Run, and status 2 in BadOptions.
const char HELP[] =
    "kovlan-linksim joins two serial ends like a null-modem cable or, with --modem,\n"
    "like two modems on a telephone line, so that two copies of Kovlan can test\n"
    "each other on one machine without hardware.\n"
    "\n"
    "Each end is a pseudo-terminal that appears as a symbolic link at the path you\n"
    "give; name the paths in the [Ports] section of each copy's KOVLAN.INI, e.g.\n"
    "COM1=/tmp/kovlan-a in one working directory and COM1=/tmp/kovlan-b in the other.\n"
    "When both ends are ready it prints one line:\n"
    "  linksim: ready a=PATH b=PATH baud=N\n"
    "It runs until SIGTERM or SIGINT (Ctrl-C) and then removes its links. A copy may\n"
    "close its end and open it again at any time.\n"
    "\n"
    "Options:\n"
    "  --a PATH, --b PATH   where the two ends appear (an existing symbolic link there\n"
    "                       is replaced; any other file is left alone and is an error)\n"
    "  --baud N             line rate in bit/s; each direction carries N / 10 bytes per\n"
    "                       second (8-N-1); 0 relays as fast as possible (default 19200)\n"
    "  --loopback           one end only (--a PATH), whose output comes back to its\n"
    "                       input, as a port with a loopback plug (TX to RX) would:\n"
    "                       paced at --baud, with --noise, --cut-after, --stall and\n"
    "                       --delay as on a line between two ends; the ready line is\n"
    "                       \"linksim: ready a=PATH loopback baud=N\"; --b and --modem\n"
    "                       do not go with it\n"
    "  --modem              a Hayes-style modem at each end: echo, verbose results\n"
    "                       (CR LF word CR LF), AT commands &F W S<n>=<v> S<n>? E V Q Z\n"
    "                       H A O D/DT<number>; RING and auto-answer after S0 rings;\n"
    "                       CONNECT <baud> at both ends; NO CARRIER at the far end when\n"
    "                       one hangs up; BUSY when the far modem is off hook; NO ANSWER\n"
    "                       when it does not answer within S7 seconds (default 30); the\n"
    "                       +++ escape with guard times of S12 fiftieths (default 1 s)\n"
    "  --noise BER          flip each data bit on the line with probability BER\n"
    "  --cut-after BYTES    cut the line once after BYTES have crossed it (both\n"
    "                       directions together): without --modem nothing passes any\n"
    "                       more; with --modem the call drops with NO CARRIER at both\n"
    "                       ends, and later calls work again\n"
    "  --stall MS           stop the line for MS milliseconds ...\n"
    "  --stall-every BYTES  ... each time another BYTES have crossed it\n"
    "  --delay MS           each direction delivers its bytes MS milliseconds after\n"
    "                       the line rate let them go, as a long line or a satellite\n"
    "                       hop would: a round trip takes twice MS more\n"
    "  --seed N             seed of the noise and of the --strict-rates garbage\n"
    "                       (default: the noise from the clock, the garbage fixed)\n"
    "  --report             print \"linksim: line a=115200 8N1 crtscts\" whenever the\n"
    "                       line settings a program gave an end change, and\n"
    "                       \"linksim: rates differ a=57600 b=115200\" whenever the\n"
    "                       two ends' speeds come to differ; with --modem also\n"
    "                       \"linksim: modem a AT H S0=0\" for each command and\n"
    "                       \"linksim: modem a +++\" for each escape\n"
    "  --strict-rates       behave like a real line when the two ends' speeds (as\n"
    "                       their programs set them) differ by more than 2 %:\n"
    "                       every byte arrives as another one, so nothing gets\n"
    "                       through (with --modem each modem takes its own end's\n"
    "                       speed, as real ones do); without it the line relays\n"
    "                       whatever the ends' settings\n"
    "  --spin MS            keep looking at both ends without sleeping until MS\n"
    "                       milliseconds after the line last carried a byte, so the\n"
    "                       link's own wake-ups add nothing to when bytes arrive (for\n"
    "                       measurements; it keeps a processor busy while it looks)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 after a signal, 1 when the ends cannot be made, 2 for bad options.\n";

// Never returns, so callers need no else after a failed check. A null what drops the colon too:
// "bad --baud: 12x" with one, plain "--a and --b are required" without.
[[noreturn]] void BadOptions(const char* why, const char* what) {
    std::fprintf(stderr, "kovlan-linksim: %s%s%s\n%s", why, what != nullptr ? ": " : "", what != nullptr ? what : "",
                 USAGE);
    std::exit(2);
}

}  // namespace

// Call it before anything reads options. The paths are kept as pointers into argv, which must
// outlive them. When an option with a value is repeated, the last one wins.
void ParseOptions(int argc, char** argv) {
    // Clears the paths to null, which the checks at the end take as "not given", and the numbers
    // to zero, which for --spin means off.
    std::memset(&options, 0, sizeof options);
    // Has to follow the memset: a rate of 0 is a real setting, relaying without pacing, and not a
    // mark for "unset".
    options.baud = 19200;
    bool stallGiven = false;
    bool stallEveryGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Acts as soon as it is reached: "--help --bogus" prints the help and exits with 0, while
        // "--bogus --help" stops at the first word with 2.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            std::fputs("\n", stdout);
            std::fputs(HELP, stdout);
            std::exit(0);
        }
        // The switches match the whole argument only, so "--modem=1" falls through to the options
        // with values and ends as an unknown option.
        if (std::strcmp(arg, "--modem") == 0) {
            options.modem = true;
            continue;
        }
        if (std::strcmp(arg, "--loopback") == 0) {
            options.loopback = true;
            continue;
        }
        if (std::strcmp(arg, "--report") == 0) {
            options.report = true;
            continue;
        }
        if (std::strcmp(arg, "--strict-rates") == 0) {
            options.strictRates = true;
            continue;
        }
        // Every other option takes a value, as "--name VALUE" or "--name=VALUE".
        char name[32];
        const char* value = nullptr;
        // Splits at the first equals sign, so a path may hold more of them: "--a=/tmp/x=1" gives
        // "--a" and "/tmp/x=1".
        const char* eq = std::strchr(arg, '=');
        if (eq != nullptr) {
            size_t len = static_cast<size_t>(eq - arg);
            // Leaves room for the terminator: 31 characters fit. The longest known name,
            // --stall-every, has 13, so nothing valid is refused.
            if (len >= sizeof name) BadOptions("unknown option", arg);
            std::memcpy(name, arg, len);
            name[len] = '\0';
            value = eq + 1;
        } else {
            // A longer argument is cut to 31 characters, which still cannot match a known name;
            // the error message shows the whole argument.
            std::snprintf(name, sizeof name, "%s", arg);
        }
        // Keep this list in step with the branches below. The last branch takes whatever is left
        // as --seed, so a name added only here would set the seed.
        bool known = std::strcmp(name, "--a") == 0 || std::strcmp(name, "--b") == 0 ||
                     std::strcmp(name, "--baud") == 0 || std::strcmp(name, "--noise") == 0 ||
                     std::strcmp(name, "--cut-after") == 0 || std::strcmp(name, "--stall") == 0 ||
                     std::strcmp(name, "--stall-every") == 0 || std::strcmp(name, "--seed") == 0 ||
                     std::strcmp(name, "--delay") == 0 || std::strcmp(name, "--spin") == 0;
        if (!known) BadOptions("unknown option", arg);
        if (value == nullptr) {
            if (i + 1 >= argc) BadOptions("missing value for", name);
            // Takes the next argument as it stands, even one with dashes: "--a --modem" makes
            // "--modem" the path and leaves the modem off.
            value = argv[++i];
        }
        uint64_t n = 0;
        if (std::strcmp(name, "--a") == 0 || std::strcmp(name, "--b") == 0) {
            if (*value == '\0') BadOptions("empty path for", name);
            (name[2] == 'a' ? options.pathA : options.pathB) = value;
        } else if (std::strcmp(name, "--baud") == 0) {
            // The limit fits in 32 bits, so the cast loses nothing.
            if (!ReadWholeNumber(value, 100000000, &n)) BadOptions("bad --baud", value);
            options.baud = static_cast<uint32_t>(n);
        } else if (std::strcmp(name, "--noise") == 0) {
            char* end = nullptr;
            // strtod sets errno on a range error but does not clear it on success, so an old value
            // would look like a failure.
            errno = 0;
            double ber = std::strtod(value, &end);
            // Refuses text without a number, trailing characters ("0.1x") and values out of range.
            // The range test is written as a negation so that "nan", for which both comparisons
            // are false, is refused too.
            if (errno != 0 || end == value || *end != '\0' || !(ber >= 0.0 && ber <= 1.0)) {
                BadOptions("bad --noise (a bit error rate from 0 to 1)", value);
            }
            options.noise = ber;
        } else if (std::strcmp(name, "--cut-after") == 0) {
            // With zero refused, a zero field after parsing can only mean that the option was not
            // given.
            if (!ReadWholeNumber(value, UINT64_MAX, &n) || n == 0) BadOptions("bad --cut-after", value);
            options.cutAfter = n;
        } else if (std::strcmp(name, "--stall") == 0) {
            if (!ReadWholeNumber(value, 3600000, &n) || n == 0) BadOptions("bad --stall", value);
            options.stallMs = static_cast<uint32_t>(n);
            stallGiven = true;
        } else if (std::strcmp(name, "--stall-every") == 0) {
            if (!ReadWholeNumber(value, UINT64_MAX, &n) || n == 0) BadOptions("bad --stall-every", value);
            options.stallEvery = n;
            stallEveryGiven = true;
        } else if (std::strcmp(name, "--delay") == 0) {
            if (!ReadWholeNumber(value, 60000, &n)) BadOptions("bad --delay", value);
            options.delayMs = static_cast<uint32_t>(n);
        } else if (std::strcmp(name, "--spin") == 0) {
            if (!ReadWholeNumber(value, 60000, &n)) BadOptions("bad --spin", value);
            options.spinMs = static_cast<uint32_t>(n);
        } else {
            if (!ReadWholeNumber(value, UINT64_MAX, &n)) BadOptions("bad --seed", value);
            options.seed = n;
            // Zero is a valid seed and also the cleared value, so only this flag tells "--seed 0"
            // from no seed.
            options.seedGiven = true;
        }
    }
    // These checks wait until the loop is over, so the order of the options does not matter.
    if (options.loopback) {
        // One end talks to itself: there is no far end to name, and no far
        // modem to call.
        if (options.pathB != nullptr) BadOptions("--loopback has one end only: --b does not go with it", nullptr);
        if (options.modem) BadOptions("--loopback has no far modem to call: --modem does not go with it", nullptr);
        if (options.pathA == nullptr) BadOptions("--loopback needs --a", nullptr);
    } else {
        if (options.pathA == nullptr || options.pathB == nullptr) BadOptions("--a and --b are required", nullptr);
        // Each end puts its own link at its path, and with equal paths the second would take the
        // place of the first. The null test has to come before it, as strcmp needs two strings.
        if (std::strcmp(options.pathA, options.pathB) == 0) BadOptions("--a and --b must differ", nullptr);
    }
    // Either one alone would leave the other at zero: a length with no interval, or an interval
    // with no length.
    if (stallGiven != stallEveryGiven) BadOptions("--stall and --stall-every go together", nullptr);
}

}  // namespace linksim
