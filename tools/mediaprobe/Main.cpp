/*
 * Keeps a table of subcommands by name and runs the one named by the first argument. Registrars
 * fill the table before main starts; main passes on the remaining arguments and returns the
 * subcommand's result as exit status. A missing or unknown name lists every usage line and gives
 * 2.
 */
#include "Command.h"

#include <cstdio>
#include <map>
#include <string>

namespace mediaprobe {
namespace {

struct Entry {
    const char* usage;
    CommandFn fn;
};

std::map<std::string, Entry>& Commands() {
    // Built on first use, because registrars in other source files may run before this file's own
    // statics are initialised.
    static std::map<std::string, Entry> commands;
    return commands;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFn fn) {
    Commands()[name] = Entry{usage, fn};
}

}  // namespace mediaprobe

int main(int argc, char** argv) {
    auto& commands = mediaprobe::Commands();
    if (argc >= 2) {
        auto it = commands.find(argv[1]);
        if (it != commands.end()) {
            // Every subcommand answers wrong arguments with 2; its usage line is printed here.
            const int result = it->second.fn(std::vector<std::string>(argv + 2, argv + argc));
            if (result == 2) std::fprintf(stderr, "usage: mediaprobe %s %s\n", argv[1], it->second.usage);
            return result;
        }
    }
    std::fprintf(stderr, "usage:\n");
    for (auto& [name, entry] : commands) std::fprintf(stderr, "  mediaprobe %s %s\n", name.c_str(), entry.usage);
    return 2;
}
