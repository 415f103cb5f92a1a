// SPDX-License-Identifier: MIT
// kynema-tool: inspect, validate and script the animation library.
//
//   kynema-tool COMMAND [ARGS...]      kynema-tool COMMAND --help
//
// Exit status 0 ok, 1 invalid input, 2 usage error. Messages (the library's
// error lines included) go to stderr, machine-readable output to stdout.
#include <cstring>
#include <iostream>

#include "kynema/error.h"
#include "tool.h"

namespace kyntool {

// Each family lives in its own source file; add a line here for a new one.
int RunInfo(int argc, char** argv);
// Like the other handlers, this gets only the arguments after the command name, and its return
// value becomes the exit status of the process.
int RunDump(int argc, char** argv);
int RunValidate(int argc, char** argv);
int RunPlay(int argc, char** argv);
int RunOptimize(int argc, char** argv);
#ifdef KYNEMA_TOOL_IMPORT
// Declared under the same macro as its row in kSubcommands; the two conditions have to stay equal,
// or the table would name an undeclared function.
int RunImport(int argc, char** argv);
#endif
#ifdef KYNEMA_TOOL_COMPONENTS
// These two share one macro, here and in the table, so they are built in or left out together.
int RunEntries(int argc, char** argv);
int RunImage(int argc, char** argv);
#endif

// The one table behind both dispatch and help: a row added here is found by main and listed by
// PrintUsage without further changes. Each row holds the name to match, the usage text and the
// handler. The usage text has to begin with the command's own name, because it is printed straight
// after "usage: kynema-tool ", and its later lines carry their own indentation.
const Subcommand kSubcommands[] = {
    {"info",
     "info FILE...\n  What each model file holds: kind, size, counts, duration\n  (and bytes per "
     "second of an animation).",
     RunInfo},
    {"dump",
     "dump [--pretty] FILE\n  A model file's whole content as one JSON line, or indented with "
     "--pretty.",
     RunDump},
    {"validate",
     "validate FILE...\n  Checks model files (ids in range, a bone tree without cycles, "
     "consistent\n"
     "  level-of-detail data, ascending key times, finite scales without a zero\n"
     "  component; bone ids against the first skeleton\n"
     "  file given). One line per distinct problem, with its count when it occurs more\n"
     "  than once, or FILE: ok; exit 1 if there is any problem.",
     RunValidate},
    {"play",
     "play CONFIG < SCRIPT\n  Loads a character configuration and runs commands from stdin, one "
     "per line:\n"
     "  blend ID WEIGHT DELAY, clear ID DELAY, action ID FADEIN FADEOUT, update DT,\n"
     "  lod LEVEL, materialset ID, rest, and bones, mesh, mixer, curves (one JSON line\n"
     "  each).\n"
     "  An animation ID is a number or a name (walk for animation=walk.kaf).\n"
     "  Playback and events: speed ID FACTOR, seek ID TIME, pause ID, resume ID,\n"
     "  marker ID TIME NAME, events (the markers passed and actions ended in the last update).\n"
     "  Layers: mask ID BONE WEIGHT, additive ID WEIGHT [REFTIME] (clear ID DELAY ends it).\n"
     "  After every update: ik BONE TX TY TZ PX PY PZ, lookat BONE TX TY TZ LIMIT,\n"
     "  each until ik BONE off, lookat BONE off.\n"
     "  Root motion: rootmotion BONE [yaw], rootmotion off, motion (the last update's travel).",
     RunPlay},
    {"optimize",
     "optimize [--tolerance T] [--distance D] [--quantize] [--force] CONFIG OUTDIR\n"
     "  The character's animations with keyframes removed while every bone's origin and\n"
     "  the points at distance D along its axes stay within T of the raw clip in model\n"
     "  space (defaults: T = rest-pose height H * 5.6e-5, D = H / 18; absolute values\n"
     "  in the character's units), written into OUTDIR with the other files and the\n"
     "  configuration; --quantize stores them as compact tracks (version 900, 16 bits a\n"
     "  value, key times as steps, the bound measured after quantisation). One report\n"
     "  line per animation on stderr.",
     RunOptimize},
#ifdef KYNEMA_TOOL_IMPORT
    {"import",
     "import [OPTIONS] SOURCE OUTDIR\n  A scene the importer reads (glTF, FBX, Collada, X, ...) as "
     "the library's files\n  and OUTDIR/NAME.cfg. Options: --name NAME, --scale S (0.01 for "
     "centimetres),\n  --up y|z (the source's up axis, default y), --fps F, --max-influences N "
     "(0 keeps\n  all), --no-lod, --no-scale (every scale baked or dropped: files of version\n"
     "  600), --animation NAME (repeatable),\n"
     "  --force (replaces only a folder an earlier import wrote), --optimize T (keyframes\n"
     "  removed as optimize removes them, at tolerance T), --memory-limit MB\n"
     "  (default 4096) and --time-limit S (default 120) for reading and converting.",
     RunImport},
#endif
#ifdef KYNEMA_TOOL_COMPONENTS
    {"entries",
     "entries list PAYLOAD | extract PAYLOAD NAME OUT | pack [--store] OUT FILE...\n  The form's "
     "archive payload: one line per entry (name, unpacked, offset, packed),\n  an entry's bytes to "
     "OUT (- for stdout), or a payload of files (deflated or stored).\n  PAYLOAD is a bare payload "
     "or a form file (its first TZIPFile's archive).",
     RunEntries},
    {"image",
     "image convert IN OUT\n  Converts between .pcx, .tex, .png, .ppm (P6) and .raw (raw "
     "textures); "
     "PCX takes\n  at most 256 colours.",
     RunImage},
#endif
};

}  // namespace kyntool

namespace {

// The caller picks the stream, since the same list is either requested output or part of an error
// message. Commands left out by the build macros do not appear, as their rows are not in the
// table.
void PrintUsage(std::ostream& out) {
    out << "usage: kynema-tool COMMAND [ARGS...]   (kynema-tool COMMAND --help)\n";
    for (const kyntool::Subcommand& command : kyntool::kSubcommands)
        out << "  " << command.usage << '\n';
}

}  // namespace

// Finds the command by exact, case-sensitive name and hands over to its handler. No exception is
// caught here, so a handler has to turn its failures into a status itself, as RunOptimize does.
int main(int argc, char** argv) {
    // Has to come before any handler runs, so that error lines from the library cannot mix with
    // the JSON on stdout.
    KynError::SetOutput(std::cerr);
    // The count is tested first, so argv[1] is read only when an argument exists.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        // Help that was asked for is a success and goes to stdout; a call without arguments gets
        // the same text on stderr and the usage status.
        PrintUsage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? kyntool::kExitUsage : kyntool::kExitOk;
    }
    for (const kyntool::Subcommand& command : kyntool::kSubcommands) {
        if (std::strcmp(argv[1], command.name) != 0) continue;
        // Looks through all the arguments before the handler starts, so "info a.kaf --help" prints
        // the help and opens no file. Only the long form is recognised here; -h after a command
        // reaches the handler as an ordinary argument.
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0) {
                std::cout << "usage: kynema-tool " << command.usage << '\n';
                return kyntool::kExitOk;
            }
        }
        // Skips the program and command names, so a handler's argv[0] is its first real argument:
        // "info a.kaf b.kaf" arrives with a count of 2.
        int status = command.run(argc - 2, argv + 2);
        // A handler may print its own reason first, as RunOptimize does for a bad option; the
        // command's usage is added here so that handlers need not repeat it.
        if (status == kyntool::kExitUsage)
            std::cerr << "usage: kynema-tool " << command.usage << '\n';
        return status;
    }
    // Reached only when no row matched, because a match returns from inside the loop.
    std::cerr << "kynema-tool: unknown command '" << argv[1] << "'\n";
    PrintUsage(std::cerr);
    return kyntool::kExitUsage;
}
