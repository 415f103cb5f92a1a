// SPDX-License-Identifier: MIT
// zorva-demo: the Zorva demo's entry point.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "DZorvaDemo2a.h"
#include "DZorvaDemo2aForm.h"
#include "Session.h"
#include "Viewer.h"
#include "components/PCX.h"

// Exit code 2 stands for a bad command line, 1 for an exception while setting up or running.
int main(int argc, char** argv) {
    // Every floating-point fault gives an infinity or a NaN, never a trap.
    MaskFloatingPointExceptions();

    TViewerOptions viewerOptions;
    TRunOptions options;
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        // Has to come first: ParseRunOptions throws on words it does not know, the viewer's
        // options among them. Help is looked at after both, so "--help" beside an unknown option
        // still ends with code 2.
        viewerOptions = ParseViewerOptions(arguments);
        options = ParseRunOptions(arguments);
    } catch (const std::invalid_argument& error) {
        std::cerr << "zorva-demo: " << error.what() << '\n' << RunOptionsUsage();
        return 2;
    }
    if (viewerOptions.help) {
        std::cout << ViewerOptionsUsage();
        return 0;
    }
    if (viewerOptions.dataPath.empty()) {
        std::error_code error;
        // If the link cannot be read, read_symlink returns an empty path instead of throwing, and
        // the search goes on with relative folders.
        viewerOptions.dataPath =
            FindDataPath(std::filesystem::read_symlink("/proc/self/exe", error));
    }
    if (options.offscreen) Application->UseOffscreenRendering();

    try {
        RegisterPCXImage();
        RegisterDemoClasses();
        Application->Initialize();
        Application->CreateForm(Form1, DZorvaDemo2aForm, "DZorvaDemo2a.dfm", viewerOptions);
        TRunSession session(options, *Form1);
        Application->Run();
        // Called here and not left to the destructor, so that a failed screenshot reaches the
        // handler below.
        session.Finish();
        UnregisterPCXImage();
    } catch (const std::exception& error) {
        std::cerr << "zorva-demo: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
